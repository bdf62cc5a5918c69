// SpatialIndex<D>: one box per element of a mesh, in single precision where that holds it, and
// bounding-volume hierarchies over them, for the two questions the transfer builders and the
// overlay ask of a source mesh: which elements' boxes overlap a box (`in_bounds`), and which
// contain a point (`intersects`). The answers are candidates; callers make their exact test
// afterwards.
//
//   bvh2(mesh) / bvh3(mesh)   build over every element of every block (mesh with 2 / 3 columns)
//   in_bounds(lo, hi)         ElementIds of the boxes overlapping [lo, hi], boundaries included
//   intersects(p)             ElementIds of the boxes containing p, boundaries included
//
// Results are grouped by element type in element-type order; within a type, in the order the
// hierarchies meet them, the single-precision one first (not sorted).
//
// Boxes are stored in single precision relative to the index's origin, the lowest corner of the
// elements' boxes: a mesh far from (0, 0), in projected coordinates say, keeps boxes as fine as
// its cells, where absolute single-precision values would make every box at least one float
// spacing wide (0.5 at 5e6) and every query return thousands of cells. The origin is subtracted
// in double precision from every box and every query before their rounding to single precision
// (boxes outwards, queries to nearest); subtraction and both roundings are monotone, so an
// element whose double-precision box meets the query is never missed.
//
// Single precision holds a box to one float spacing at its distance from the origin (2^-23 of
// it, and 2^-149 below 2^-126). Where that is more than 2^-8 of the box's size (its widest side),
// the element keeps its double-precision box, unmoved and unrounded, in a second hierarchy: the
// cells of a mesh that one far-away cell stretches, cells below 2^-141 across, cells beyond the
// single-precision range. So a query's candidates are the elements whose boxes meet it once
// widened by less than 1/128 of their own size (the rounding of box and query), whatever the
// extent of the mesh; a compact mesh has no double box at all and is stored as it always was.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "tools/bvh.h"

namespace velkran::tools {

template <int D>
struct ElementBbox {
  Box<D> box;                 // relative to the index's origin, rounded outwards (coarser than
                              // the cell for one held in double); empty (min +inf, max -inf)
                              // for an element without nodes
  std::uint64_t index = 0;    // index within its block
  mesh::ElementType type{};
  std::uint64_t node = 0;     // the leaf that holds it: in `hierarchy`, or the number of
                              // `hierarchy`'s nodes plus its leaf in `double_hierarchy`
};

template <int D>
class SpatialIndex {
 public:
  using Point = std::array<double, D>;

  std::vector<ElementBbox<D>> boxes;  // blocks in element-type order, elements in order
  Bvh<D> hierarchy;                   // single precision, relative to the origin; items: positions in `boxes`
  Bvh<D, double> double_hierarchy;    // the boxes single precision would widen, as they are
  Point origin{};  // subtracted from every box and query; 0 on an axis without a finite bound

  mesh::ElementIds in_bounds(const Point& lo, const Point& hi) const;
  mesh::ElementIds intersects(const Point& p) const;
  mesh::ElementIds in_bounds(double xmin, double ymin, double xmax, double ymax) const
    requires(D == 2)
  {
    return in_bounds(Point{xmin, ymin}, Point{xmax, ymax});
  }
  mesh::ElementIds intersects(double x, double y) const
    requires(D == 2)
  {
    return intersects(Point{x, y});
  }

  // The same hits without building the result: f(const ElementBbox<D>&) per hit.
  template <class F>
  void for_each_in_bounds(const Point& lo, const Point& hi, F&& f) const {
    Box<D> q;
    for (int a = 0; a < D; ++a) {
      q.lo[a] = static_cast<float>(lo[a] - origin[a]);
      q.hi[a] = static_cast<float>(hi[a] - origin[a]);
    }
    hierarchy.query_box(q, [&](std::uint32_t item) { f(boxes[item]); });
    if (!double_hierarchy.empty()) {
      double_hierarchy.query_box({lo, hi}, [&](std::uint32_t item) { f(boxes[item]); });
    }
  }
  template <class F>
  void for_each_containing(const Point& p, F&& f) const {
    std::array<float, D> q;
    for (int a = 0; a < D; ++a) q[a] = static_cast<float>(p[a] - origin[a]);
    hierarchy.query_point(q, [&](std::uint32_t item) { f(boxes[item]); });
    if (!double_hierarchy.empty()) double_hierarchy.query_point(p, [&](std::uint32_t item) { f(boxes[item]); });
  }
};

using SpatialIndex2 = SpatialIndex<2>;
using SpatialIndex3 = SpatialIndex<3>;

// The index of every element of `mesh`. The coordinates must have exactly 2 (bvh2) or 3 (bvh3)
// columns. In 3-D the face separators of a polyhedron's node list are skipped.
SpatialIndex2 bvh2(const mesh::UMeshView& mesh);
SpatialIndex3 bvh3(const mesh::UMeshView& mesh);

}  // namespace velkran::tools
