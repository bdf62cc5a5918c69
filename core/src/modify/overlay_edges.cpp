#include "modify/overlay_edges.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/segment.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"

namespace velkran::modify {

namespace {

using element_traits::SortedVecKey;
using geometry::Point2;
using geometry::SegmentEnd;
using geometry::SegmentIntersection;
using mesh::ElementType;

struct Record {
  mesh::ElementId edge2;
  IntersectionIds ids;
};

// The records of one edge of the first mesh.
struct EdgeRecords {
  SortedVecKey key;
  std::vector<Record> records;
};

Point2 point_of(const mesh::Coords& coords, std::uint64_t node) {
  const auto row = coords.node(node);
  return {row[0], row[1]};
}

}  // namespace

std::pair<mesh::UMeshBase, EdgeSplitMap> compute_overlay(const mesh::UMeshBase& edges1, const mesh::UMeshBase& edges2,
                                                         const tools::SpatialIndex2& index2) {
  const mesh::Coords c1 = edges1.coords_view(), c2 = edges2.coords_view();
  element_traits::require_coordinate_width(c2, 2);
  std::vector<double> new_points;
  std::uint64_t next_id = edges2.num_nodes();
  std::vector<EdgeRecords> found;

  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const auto& [type1, block1] : edges1.element_blocks) {
    for (std::size_t row = 0; row < block1.len(); ++row) {
      const auto e = block1.connectivity.index(row);
      Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
      for (const std::uint64_t n : e) {
        const Point2 p = point_of(c1, n);
        for (int a = 0; a < 2; ++a) {
          // A NaN coordinate fails both comparisons and leaves the box as it was.
          if (p[a] < lo[a]) lo[a] = p[a];
          if (p[a] > hi[a]) hi[a] = p[a];
        }
      }
      const mesh::ElementIds candidates = index2.in_bounds(lo, hi);
      std::vector<Record> records;
      for (const auto& [type2, rows] : candidates.ids) {
        const mesh::ElementBlockBase* block2 = edges2.block(type2);
        if (block2 == nullptr) mesh::stop("a candidate edge of type " + std::string(mesh::name(type2)) + " has no block");
        for (const std::uint64_t r : rows) {
          if (type1 != ElementType::SEG2 || type2 != ElementType::SEG2) mesh::stop(kSeg3IntersectionMessage);
          mesh::check_index(r, block2->len(), "candidate edge");
          const auto q = block2->connectivity.index(r);
          const SegmentIntersection x = geometry::intersect_segments(point_of(c1, e[0]), point_of(c1, e[1]),
                                                                     point_of(c2, q[0]), point_of(c2, q[1]));
          const auto id_of = [&](SegmentEnd end) {
            switch (end) {
              case SegmentEnd::P1: return e[0];
              case SegmentEnd::P2: return e[1];
              case SegmentEnd::Q1: return q[0];
              case SegmentEnd::Q2: return q[1];
              case SegmentEnd::New: break;
            }
            new_points.push_back(x.point[0]);
            new_points.push_back(x.point[1]);
            return next_id++;
          };
          const mesh::ElementId edge2{type2, r};
          if (x.kind == SegmentIntersection::Kind::Point) {
            records.push_back({edge2, IntersectionIds::single(id_of(x.location))});
          } else if (x.kind == SegmentIntersection::Kind::Overlap) {
            records.push_back({edge2, IntersectionIds::pair(id_of(x.first), id_of(x.second))});
          }
        }
      }
      if (!records.empty()) found.push_back({SortedVecKey(e), std::move(records)});
    }
  }

  std::vector<double> xy = edges2.coords.to_vec();
  xy.insert(xy.end(), new_points.begin(), new_points.end());
  mesh::UMeshBase result(mesh::ArrayF64(mesh::Shape{static_cast<std::size_t>(next_id), 2}, std::move(xy)));

  // The lists of the first mesh's edges first, then the same ids appended to the lists of the
  // second mesh's edges (a second-mesh edge with the same two nodes shares the list).
  EdgeSplitMap splits;
  splits.reserve(found.size() * 3);
  for (const auto& [key, records] : found) {
    std::vector<std::uint64_t> ids;
    for (const Record& r : records) ids.insert(ids.end(), r.ids.nodes().begin(), r.ids.nodes().end());
    splits.insert_or_assign(key, std::move(ids));
  }
  for (const auto& [key, records] : found) {
    for (const Record& r : records) {
      const auto q = edges2.block(r.edge2.type)->connectivity.index(r.edge2.index);
      auto& list = splits[SortedVecKey(q)];
      list.insert(list.end(), r.ids.nodes().begin(), r.ids.nodes().end());
    }
  }
  to_sorted_intersections(splits, result.coords_view());
  return {std::move(result), std::move(splits)};
}

void to_sorted_intersections(EdgeSplitMap& splits, const mesh::Coords& coords) {
  element_traits::require_coordinate_width(coords, 2);
  struct Keyed {
    std::uint64_t parameter;  // total-order key
    std::uint64_t node;
  };
  std::vector<Keyed> keyed;
  for (auto& [key, ids] : splits) {
    const auto ends = key.nodes();
    if (ends.size() < 2) mesh::stop("an edge of the split map has fewer than two nodes");
    const std::uint64_t a = ends[0], b = ends[1];
    const Point2 pa = point_of(coords, a), pb = point_of(coords, b);
    const Point2 d{pb[0] - pa[0], pb[1] - pa[1]};
    const auto parameter = [&](std::uint64_t n) {
      const Point2 p = point_of(coords, n);
      return mesh::total_order_key((p[0] - pa[0]) * d[0] + (p[1] - pa[1]) * d[1]);
    };
    keyed.clear();
    keyed.push_back({parameter(a), a});
    for (const std::uint64_t n : ids) keyed.push_back({parameter(n), n});
    mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.parameter < y.parameter; });
    ids.clear();
    for (const Keyed& k : keyed) {
      if (ids.empty() || ids.back() != k.node) ids.push_back(k.node);
    }
    if (ids.back() != b) ids.push_back(b);
  }
}

}  // namespace velkran::modify
