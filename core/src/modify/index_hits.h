// The hits of a two-dimensional spatial index query as one flat list of element ids, grouped by
// element type in element-type order and, within a type, in the order the hierarchy meets them:
// the order of `in_bounds` and `intersects`, without building their per-type map on every query.
// The overlay asks one query per edge, per cell and per piece, into a list it reuses.
#pragma once

#include <algorithm>
#include <vector>

#include "geometry/point.h"
#include "mesh/element_type.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

namespace detail {
inline void group_by_type(std::vector<mesh::ElementId>& hits) {
  const auto by_type = [](const mesh::ElementId& a, const mesh::ElementId& b) { return a.type < b.type; };
  if (!std::is_sorted(hits.begin(), hits.end(), by_type)) std::stable_sort(hits.begin(), hits.end(), by_type);
}
}  // namespace detail

// The elements whose boxes meet [lo, hi].
inline void in_bounds_into(const tools::SpatialIndex2& index, const geometry::Point2& lo, const geometry::Point2& hi,
                           std::vector<mesh::ElementId>& hits) {
  hits.clear();
  index.for_each_in_bounds(lo, hi, [&](const tools::ElementBbox<2>& b) { hits.push_back({b.type, b.index}); });
  detail::group_by_type(hits);
}

// The elements whose boxes contain p.
inline void containing_into(const tools::SpatialIndex2& index, const geometry::Point2& p,
                            std::vector<mesh::ElementId>& hits) {
  hits.clear();
  index.for_each_containing(p, [&](const tools::ElementBbox<2>& b) { hits.push_back({b.type, b.index}); });
  detail::group_by_type(hits);
}

}  // namespace velkran::modify
