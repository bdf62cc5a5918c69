// A polyhedron (PHED) row read face by face: its faces are the pieces between its separators
// (`kFaceSeparator`), in order; its nodes are all its values but the separators.
//
// Whether an empty piece (two separators in a row, a separator first or last, an empty row) is a
// face is the caller's choice: with `keep` the faces joined with separators give the row back;
// with `skip` a stray separator makes no face, which is how every file writer walks a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/indirect_index.h"

namespace velkran::mesh {

enum class EmptyFaces { keep, skip };

// f(face) for every face of the row, in order. With `keep` a row with k separators has k + 1
// faces, empty ones included (an empty row is one empty face); with `skip` only the non-empty
// pieces are faces.
template <class F>
void for_each_polyhedron_face(std::span<const std::uint64_t> row, EmptyFaces empty, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= row.size(); ++i) {
    if (i < row.size() && row[i] != kFaceSeparator) continue;
    if (empty == EmptyFaces::keep || i > start) f(row.subspan(start, i - start));
    start = i + 1;
  }
}

// The number of faces `for_each_polyhedron_face` gives for the row.
inline std::size_t polyhedron_face_count(std::span<const std::uint64_t> row, EmptyFaces empty) {
  std::size_t faces = 0;
  bool in_face = false;
  for (const auto n : row) {
    const bool node = n != kFaceSeparator;
    if (empty == EmptyFaces::keep) {
      faces += !node;
    } else {
      faces += node && !in_face;
    }
    in_face = node;
  }
  return empty == EmptyFaces::keep ? faces + 1 : faces;
}

// The node numbers (values other than separators) and the non-empty faces of one polyhedron row,
// in one pass.
struct PolyhedronTotals {
  std::size_t nodes = 0, faces = 0;
};
inline PolyhedronTotals polyhedron_row_totals(std::span<const std::uint64_t> row) {
  PolyhedronTotals t;
  bool in_face = false;
  for (const auto n : row) {
    const bool node = n != kFaceSeparator;
    t.nodes += node;
    t.faces += node && !in_face;
    in_face = node;
  }
  return t;
}

// The same for all rows of an index of polyhedron rows, counted on the pool.
PolyhedronTotals polyhedron_totals(const IndirectIndex& rows);

// Appends the distinct node numbers of the row, ascending.
void append_distinct_nodes(std::span<const std::uint64_t> row, std::vector<std::uint64_t>& out);

}  // namespace velkran::mesh
