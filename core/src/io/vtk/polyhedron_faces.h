// Polyhedra between our node lists (faces separated by `kFaceSeparator`) and VTK's face stream
// (the face count, then for each face its node count and node numbers).
//
// A list of k separators is k + 1 faces (empty ones included), so every list survives the trip
// through a face stream; the empty list is the polyhedron without faces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

// Appends the face stream of one polyhedron's node list.
void append_face_stream(std::span<const std::uint64_t> nodes, std::vector<std::int64_t>& stream);

// Appends the node list of the face stream that fills `stream` exactly; otherwise the reason,
// with `out` unchanged.
std::optional<std::string> append_nodes_of_face_stream(std::span<const std::uint64_t> stream, mesh::ArrayBuffer<std::uint64_t>& out);

// Replaces the node list of every polyhedron cell (VTK code 42) of a piece whose offsets have
// been checked: `row(cell, nodes, out)` appends the new list of that cell to `out`.
template <class F>
void rewrite_polyhedra(Piece& piece, F&& row) {
  bool any = false;
  for (auto t : piece.types) any = any || t == kPolyhedronCode;
  if (!any) return;
  mesh::ArrayBuffer<std::uint64_t> connectivity, offsets;
  connectivity.reserve(piece.connectivity.size());
  offsets.reserve(piece.offsets.size());
  std::uint64_t start = 0;
  for (std::size_t c = 0; c < piece.offsets.size(); ++c) {
    const std::span<const std::uint64_t> nodes(piece.connectivity.data() + start, piece.offsets[c] - start);
    if (piece.types[c] == kPolyhedronCode) {
      row(c, nodes, connectivity);
    } else {
      connectivity.insert(connectivity.end(), nodes.begin(), nodes.end());
    }
    offsets.push_back(connectivity.size());
    start = piece.offsets[c];
  }
  piece.connectivity = std::move(connectivity);
  piece.offsets = std::move(offsets);
}

}  // namespace velkran::io::vtk
