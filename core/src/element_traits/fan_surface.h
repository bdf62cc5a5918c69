// The surface of a three-dimensional cell as the fans of its faces: each face (of the cell's face
// table, or a PHED's faces) is split into the triangles from its smallest node number to each of
// its other edges, in the face's own turning order. Two cells that share a face list its nodes in
// opposite directions; the fan from the same node gives both the same triangles, so they see one
// surface there even where the face is not planar. Faces of fewer than three nodes add nothing.
//
// A cell is then the region its fan surface bounds, and the signed tetrahedra from one apex to
// every fan triangle add up to it: a point inside a closed, consistently oriented surface lies in
// one more positive than negative tetrahedron, a point outside in as many of each. That holds for
// warped faces and for cells that are not convex alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "element_traits/element_topo.h"
#include "geometry/tetrahedron_clip.h"
#include "mesh/element_block.h"

namespace velkran::element_traits {

// The position of a face's smallest node, where its fan starts.
inline std::size_t fan_start(std::span<const std::uint64_t> face) {
  return static_cast<std::size_t>(std::min_element(face.begin(), face.end()) - face.begin());
}

// f(a, b, c) for the triangles of one face's fan, as entries of the face: from its smallest node
// around, in the face's own turning order; none for fewer than three nodes.
template <class F>
void for_each_face_fan_triangle(std::span<const std::uint64_t> face, F&& f) {
  const std::size_t k = face.size();
  if (k < 3) return;
  const std::size_t m = fan_start(face);
  for (std::size_t i = 1; i + 1 < k; ++i) f(face[m], face[(m + i) % k], face[(m + i + 1) % k]);
}

// f(face, m) for every face of the cell with at least three nodes, in their order, m the position
// of the face's smallest node, where its fan starts. Stops where the face table does (a type
// without one, too short a node list).
template <class F>
void for_each_fan_face(const mesh::Element& e, F&& f) {
  for_each_subentity(e.type, e.nodes, mesh::Dimension::D1, [&](mesh::ElementType, std::span<const std::uint64_t> face) {
    if (face.size() >= 3) f(face, fan_start(face));
  });
}

// f(a, b, c) for every fan triangle of the cell, as node numbers: faces in their order, the
// triangles of a face from its smallest node around.
template <class F>
void for_each_fan_triangle(const mesh::Element& e, F&& f) {
  for_each_subentity(e.type, e.nodes, mesh::Dimension::D1,
                     [&](mesh::ElementType, std::span<const std::uint64_t> face) { for_each_face_fan_triangle(face, f); });
}

// Appends the signed tetrahedra of the cell: its fan triangles coned to its smallest node, which is
// the first node of every fan through it, so the triangles of its own faces give nothing and are
// left out (a HEX8 gives 6, a TET4 1). Signs follow each tetrahedron's orientation, all turned over
// when the whole surface turns inwards (a cell listed in mirrored node order), so that the sum is
// the cell. Tetrahedra flat to the tolerance of their own size (eps, geometry/frame.h) are left
// out: they hold no volume to speak of, and their faces could not tell their inside. Corners are
// the node points as given, so that a fan triangle two cells share is the same three points in
// both; orientations, the flat test and the volume are computed on their differences to `origin`, a
// point of the cell, which keep the rounding of the cell's own size wherever it lies. Returns the
// volume the fan surface bounds (from every tetrahedron, never negative); a cell with a corner that
// is not a number (or infinite) gives not-a-number and appends nothing. The coordinates must have
// three columns; stops on a node number past them.
double fan_tetrahedra(const mesh::Element& e, std::vector<geometry::SignedTetrahedron>& out,
                      const geometry::Point3& origin = {0.0, 0.0, 0.0});

}  // namespace velkran::element_traits
