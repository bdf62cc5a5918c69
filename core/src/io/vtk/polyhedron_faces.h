// Polyhedra between our node lists (faces separated by `kFaceSeparator`) and VTK's face stream
// (the face count, then for each face its node count and node numbers).
//
// The faces written are the non-empty pieces between separators: a stray separator (leading,
// trailing or doubled) gives VTK no empty face. A list without nodes is the polyhedron without
// faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/slices.h"
#include "io/vtk/data_set.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::vtk {

// The length of the face stream of one polyhedron's node list: its face count, then the count and
// the node numbers of each face.
std::size_t face_stream_length(std::span<const std::uint64_t> nodes);

// Hands the face stream of one polyhedron's node list to `put(value)` value by value.
template <class Put>
void put_face_stream(std::span<const std::uint64_t> nodes, Put&& put) {
  put(static_cast<std::int64_t>(mesh::polyhedron_face_count(nodes, mesh::EmptyFaces::skip)));
  mesh::for_each_polyhedron_face(nodes, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
    put(static_cast<std::int64_t>(face.size()));
    for (const auto n : face) put(static_cast<std::int64_t>(n));
  });
}

// The distinct nodes, ascending, of each of some polyhedron rows (the node list VTK keeps for a
// polyhedron beside its faces), made on the pool: row k's are nodes[ends[k - 1] .. ends[k]) with
// ends[-1] = 0.
struct DistinctNodeBatch {
  std::vector<std::uint64_t> nodes;
  std::vector<std::size_t> ends;
};
DistinctNodeBatch distinct_nodes_of(std::span<const std::span<const std::uint64_t>> rows);

// Node lists handed on in order, each polyhedron's as its distinct nodes: `emit(nodes)` sees
// each list in the order of `add`, valid during the call. The distinct nodes are made a batch of
// about a slice of values (io/slices.h) at a time.
template <class Emit>
class DistinctNodesInOrder {
 public:
  explicit DistinctNodesInOrder(Emit emit) : emit_(std::move(emit)) {}
  DistinctNodesInOrder(const DistinctNodesInOrder&) = delete;
  DistinctNodesInOrder& operator=(const DistinctNodesInOrder&) = delete;

  // A polyhedron's row is handed on as its distinct nodes, any other node list as it is.
  void add(std::span<const std::uint64_t> nodes, bool polyhedron) {
    lists_.push_back({nodes, polyhedron});
    if (polyhedron) polyhedra_.push_back(nodes);
    values_ += nodes.size() + 1;
    if (values_ >= slice_values()) finish();
  }

  // Hands on every list added so far.
  void finish() {
    const auto batch = distinct_nodes_of(polyhedra_);
    std::size_t k = 0, start = 0;
    for (const auto& [nodes, polyhedron] : lists_) {
      if (!polyhedron) {
        emit_(nodes);
        continue;
      }
      const std::size_t end = batch.ends[k++];
      emit_(std::span<const std::uint64_t>(batch.nodes.data() + start, end - start));
      start = end;
    }
    lists_.clear();
    polyhedra_.clear();
    values_ = 0;
  }

 private:
  struct List {
    std::span<const std::uint64_t> nodes;
    bool polyhedron;
  };
  Emit emit_;
  std::vector<List> lists_;
  std::vector<std::span<const std::uint64_t>> polyhedra_;
  std::size_t values_ = 0;
};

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
