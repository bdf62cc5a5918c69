#include "modify/overlay_edges.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/segment.h"
#include "mesh/array_buffer.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"
#include "modify/index_hits.h"

namespace velkran::modify {

namespace {

using element_traits::SortedVecKey;
using geometry::Point2;
using geometry::SegmentEnd;
using geometry::SegmentIntersection;
using mesh::ElementType;

// One intersection of an edge of the first mesh with an edge of the second.
struct Record {
  std::uint64_t edge2;  // row in the second mesh's SEG2 block
  IntersectionIds ids;
};

// An edge of the first mesh with intersections: its two nodes and where its records end.
struct EdgeRecords {
  std::uint64_t a, b;
  std::size_t end;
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
  std::vector<Record> records;
  std::vector<mesh::ElementId> candidates;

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
      in_bounds_into(index2, lo, hi, candidates);
      if (candidates.empty()) continue;
      if (type1 != ElementType::SEG2) mesh::stop(kSeg3IntersectionMessage);
      if (e.size() != 2) mesh::stop("a SEG2 edge must have two nodes");
      const Point2 p1 = point_of(c1, e[0]), p2 = point_of(c1, e[1]);
      const std::size_t first_record = records.size();
      const mesh::ElementBlockBase* block2 = nullptr;
      for (const auto [type2, r] : candidates) {
        if (block2 == nullptr || block2->cell_type != type2) {
          block2 = edges2.block(type2);
          if (block2 == nullptr) mesh::stop("a candidate edge of type " + std::string(mesh::name(type2)) + " has no block");
        }
        if (type2 != ElementType::SEG2) mesh::stop(kSeg3IntersectionMessage);
        mesh::check_index(r, block2->len(), "candidate edge");
        const auto q = block2->connectivity.index(r);
        if (q.size() != 2) mesh::stop("a SEG2 edge must have two nodes");
        const SegmentIntersection x = geometry::intersect_segments(p1, p2, point_of(c2, q[0]), point_of(c2, q[1]));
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
        if (x.kind == SegmentIntersection::Kind::Point) {
          records.push_back({r, IntersectionIds::single(id_of(x.location))});
        } else if (x.kind == SegmentIntersection::Kind::Overlap) {
          records.push_back({r, IntersectionIds::pair(id_of(x.first), id_of(x.second))});
        }
      }
      if (records.size() > first_record) found.push_back({e[0], e[1], records.size()});
    }
  }

  mesh::ArrayBuffer<double> xy;
  mesh::reserve_buffer(xy, edges2.coords.size() + new_points.size());
  edges2.coords.for_each([&](double v) { xy.push_back(v); });
  xy.insert(xy.end(), new_points.begin(), new_points.end());
  mesh::UMeshBase result(mesh::ArrayF64(mesh::Shape{static_cast<std::size_t>(next_id), 2}, std::move(xy)));

  // The lists of the first mesh's edges first, then the same ids appended to the lists of the
  // second mesh's edges (a second-mesh edge with the same two nodes shares the list): counted,
  // then filled into one flat array.
  const mesh::ElementBlockBase* seg2 = edges2.block(ElementType::SEG2);  // every record is a SEG2
  element_traits::SortedKeyIndex keys;
  keys.reserve(2 * found.size());
  std::vector<std::size_t> count, key_of_edge(found.size()), key_of_record(records.size());
  const auto key_number = [&](const SortedVecKey& key) {
    const auto [id, inserted] = keys.insert(key);
    if (inserted) count.push_back(0);
    return id;
  };
  for (std::size_t k = 0, r = 0; k < found.size(); ++k) {
    const std::size_t id = key_number(SortedVecKey::edge(found[k].a, found[k].b));
    key_of_edge[k] = id;
    for (; r < found[k].end; ++r) count[id] += records[r].ids.count;
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    key_of_record[r] = key_number(SortedVecKey(seg2->connectivity.index(records[r].edge2)));
    count[key_of_record[r]] += records[r].ids.count;
  }
  std::vector<std::size_t> ends(count.size()), cursor(count.size());
  for (std::size_t i = 0, total = 0; i < count.size(); ++i) {
    cursor[i] = total;
    total += count[i];
    ends[i] = total;
  }
  std::vector<std::uint64_t> data(ends.empty() ? 0 : ends.back());
  for (std::size_t k = 0, r = 0; k < found.size(); ++k) {
    for (; r < found[k].end; ++r) {
      for (const std::uint64_t n : records[r].ids.nodes()) data[cursor[key_of_edge[k]]++] = n;
    }
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const std::uint64_t n : records[r].ids.nodes()) data[cursor[key_of_record[r]]++] = n;
  }
  EdgeSplitMap splits(std::move(keys), std::move(data), std::move(ends));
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
  std::vector<std::uint64_t> data;
  std::vector<std::size_t> ends;
  ends.reserve(splits.size());
  for (std::size_t i = 0; i < splits.size(); ++i) {
    const auto key = splits.key_nodes(i);
    if (key.size() < 2) mesh::stop("an edge of the split map has fewer than two nodes");
    const std::uint64_t a = key[0], b = key[1];
    const Point2 pa = point_of(coords, a), pb = point_of(coords, b);
    const Point2 d{pb[0] - pa[0], pb[1] - pa[1]};
    const auto parameter = [&](std::uint64_t n) {
      const Point2 p = point_of(coords, n);
      return mesh::total_order_key((p[0] - pa[0]) * d[0] + (p[1] - pa[1]) * d[1]);
    };
    keyed.clear();
    keyed.push_back({parameter(a), a});
    for (const std::uint64_t n : splits.list_at(i)) keyed.push_back({parameter(n), n});
    mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.parameter < y.parameter; });
    const std::size_t begin = data.size();
    for (const Keyed& k : keyed) {
      if (data.size() == begin || data.back() != k.node) data.push_back(k.node);
    }
    if (data.back() != b) data.push_back(b);
    ends.push_back(data.size());
  }
  splits.replace_lists(std::move(data), std::move(ends));
}

}  // namespace velkran::modify
