#include "modify/overlay_edges.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

#include "element_traits/element_geo.h"
#include "geometry/frame.h"
#include "geometry/segment.h"
#include "mesh/array_buffer.h"
#include "mesh/stop.h"
#include "mesh/total_order.h"
#include "modify/index_hits.h"
#include "modify/point_grid.h"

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

// The intersections found by one chunk of the first mesh's edges. A crossing away from every end
// node takes the next number of the chunk's own new nodes; `fresh` tells which ids are such
// numbers, turned into node ids once the chunks before have counted theirs.
struct ChunkFinds {
  std::vector<EdgeRecords> found;  // `end` counts the chunk's own records
  std::vector<Record> records;
  std::vector<std::uint8_t> fresh;  // per record: bit k set when ids[k] is a chunk-local number
  std::vector<double> new_points;
};

// Lowers `slot` to `value` where that is smaller, from any number of threads at once: the result
// is the least value offered, whatever order the threads come in.
template <class T>
void lower_to(T& slot, std::type_identity_t<T> value) {
  std::atomic_ref<T> a(slot);
  T seen = a.load(std::memory_order_relaxed);
  while (value < seen && !a.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// For every node of the overlay numbering, the size (largest coordinate difference) of its
// shortest edge in either mesh, zero-length and non-finite edges left out; +inf for a node
// without one. An end is put on the other segment's line only within the eps of its own size, and
// the answer is the node's in every pair that holds it.
std::vector<double> shortest_edges(const mesh::UMeshBase& edges1, const mesh::UMeshBase& edges2) {
  const mesh::Coords c2 = edges2.coords_view();
  std::vector<double> sizes(edges2.num_nodes(), std::numeric_limits<double>::infinity());
  for (const mesh::UMeshBase* edges : {&edges1, &edges2}) {
    const mesh::ElementBlockBase* block = edges->block(ElementType::SEG2);
    if (block == nullptr) continue;
    mesh::parallel_for(block->len(), [&](std::size_t r) {
      const auto e = block->connectivity.index(r);
      if (e.size() != 2) return;  // the intersection stops on it if it meets anything
      mesh::check_index(e[0], sizes.size(), "node");
      mesh::check_index(e[1], sizes.size(), "node");
      const Point2 a = point_of(c2, e[0]), b = point_of(c2, e[1]);
      const double size = std::max(std::abs(b[0] - a[0]), std::abs(b[1] - a[1]));
      if (!(size > 0.0) || !std::isfinite(size)) return;
      for (const std::uint64_t n : e) lower_to(sizes[n], size);
    });
  }
  return sizes;
}

// Tests the edge `e` of the first mesh (of type `type1`) against its candidates in the second;
// `sizes` holds each node's shortest edge.
void intersect_edge(mesh::ElementType type1, std::span<const std::uint64_t> e, const mesh::Coords& c1,
                    const mesh::Coords& c2, const mesh::UMeshBase& edges2, const std::vector<mesh::ElementId>& candidates,
                    const std::vector<double>& sizes, ChunkFinds& out) {
  if (type1 != ElementType::SEG2) mesh::stop(kSeg3IntersectionMessage);
  if (e.size() != 2) mesh::stop("a SEG2 edge must have two nodes");
  const Point2 p1 = point_of(c1, e[0]), p2 = point_of(c1, e[1]);
  const std::size_t first_record = out.records.size();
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
    const SegmentIntersection x = geometry::intersect_segments(p1, p2, point_of(c2, q[0]), point_of(c2, q[1]),
                                                               {sizes[e[0]], sizes[e[1]], sizes[q[0]], sizes[q[1]]});
    std::uint8_t fresh = 0;
    const auto id_of = [&](SegmentEnd end, int k) -> std::uint64_t {
      switch (end) {
        case SegmentEnd::P1: return e[0];
        case SegmentEnd::P2: return e[1];
        case SegmentEnd::Q1: return q[0];
        case SegmentEnd::Q2: return q[1];
        case SegmentEnd::New: break;
      }
      out.new_points.push_back(x.point[0]);
      out.new_points.push_back(x.point[1]);
      fresh |= static_cast<std::uint8_t>(1u << k);
      return out.new_points.size() / 2 - 1;
    };
    if (x.kind == SegmentIntersection::Kind::Point) {
      const std::uint64_t id = id_of(x.location, 0);
      out.records.push_back({r, IntersectionIds::single(id)});
    } else if (x.kind == SegmentIntersection::Kind::Overlap) {
      const std::uint64_t a = id_of(x.first, 0);
      const std::uint64_t b = id_of(x.second, 1);
      out.records.push_back({r, IntersectionIds::pair(a, b)});
    } else {
      continue;
    }
    out.fresh.push_back(fresh);
  }
  if (out.records.size() > first_record) out.found.push_back({e[0], e[1], out.records.size()});
}

// The edge split map before ordering: the lists of the first mesh's edges first (each edge's
// records in order), then the same ids appended to the lists of the second mesh's edges, record
// after record (a second-mesh edge with the same two nodes shares the list of the first-mesh
// edge). Keys are numbered as a walk inserting them would number them: the first mesh's edges in
// order, then each second-mesh edge at its first record. Only the insertions run in that order;
// what is known without them (which record first names an edge, list lengths, where each id
// goes) is worked out over the pool.
EdgeSplitMap split_map(const std::vector<EdgeRecords>& found, const std::vector<Record>& records,
                       const mesh::UMeshBase& edges2) {
  constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();
  const mesh::ElementBlockBase* seg2 = edges2.block(ElementType::SEG2);  // every record is a SEG2
  const std::size_t rows = records.empty() ? 0 : seg2->len();
  const auto first_of = [&](std::size_t k) { return k == 0 ? std::size_t{0} : found[k - 1].end; };

  // The first record naming each second-mesh edge: the smallest number among its records.
  std::vector<std::uint64_t> first_record(rows, kUnseen);
  mesh::parallel_for(records.size(), [&](std::size_t r) { lower_to(first_record[records[r].edge2], r); });
  const auto firsts = positions_where(records.size(), [&](std::size_t r) { return first_record[records[r].edge2] == r; });

  element_traits::SortedKeyIndex keys;
  keys.reserve(found.size() + firsts.size());
  // The table is far larger than the cache: each key's slot is asked for a few keys ahead.
  constexpr std::size_t kAhead = 8;
  const auto edge_key = [&](std::size_t k) { return SortedVecKey::edge(found[k].a, found[k].b); };
  const auto record_key = [&](std::size_t r) { return SortedVecKey(seg2->connectivity.index(records[r].edge2)); };
  std::vector<std::size_t> key_of_edge(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (k + kAhead < found.size()) keys.prefetch(edge_key(k + kAhead));
    key_of_edge[k] = keys.insert(edge_key(k)).first;
  }
  std::vector<std::size_t> key_of_row(rows);
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (i + kAhead < firsts.size()) keys.prefetch(record_key(firsts[i + kAhead]));
    key_of_row[records[firsts[i]].edge2] = keys.insert(record_key(firsts[i])).first;
  }

  // List lengths, then where every record's ids go: after the ids already given to its list by
  // the walk, which counts them in order.
  const std::size_t lists = keys.size();
  std::vector<std::size_t> count(lists, 0), at_edge(found.size()), at_record(records.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    at_edge[k] = count[key_of_edge[k]];
    for (std::size_t r = first_of(k); r < found[k].end; ++r) count[key_of_edge[k]] += records[r].ids.count;
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t id = key_of_row[records[r].edge2];
    at_record[r] = count[id];
    count[id] += records[r].ids.count;
  }
  std::vector<std::size_t> ends(lists);
  for (std::size_t i = 0, total = 0; i < lists; ++i) ends[i] = total += count[i];
  const auto list_start = [&](std::size_t id) { return id == 0 ? std::size_t{0} : ends[id - 1]; };
  std::vector<std::uint64_t> data(ends.empty() ? 0 : ends.back());
  mesh::parallel_for(found.size(), [&](std::size_t k) {
    std::size_t at = list_start(key_of_edge[k]) + at_edge[k];
    for (std::size_t r = first_of(k); r < found[k].end; ++r) {
      for (const std::uint64_t n : records[r].ids.nodes()) data[at++] = n;
    }
  });
  mesh::parallel_for(records.size(), [&](std::size_t r) {
    std::size_t at = list_start(key_of_row[records[r].edge2]) + at_record[r];
    for (const std::uint64_t n : records[r].ids.nodes()) data[at++] = n;
  });
  return EdgeSplitMap(std::move(keys), std::move(data), std::move(ends));
}

}  // namespace

std::pair<mesh::UMeshBase, EdgeSplitMap> compute_overlay(const mesh::UMeshBase& edges1, const mesh::UMeshBase& edges2,
                                                         const tools::SpatialIndex2& index2) {
  const mesh::Coords c1 = edges1.coords_view(), c2 = edges2.coords_view();
  element_traits::require_coordinate_width(c2, 2);
  const std::vector<double> sizes = shortest_edges(edges1, edges2);

  // The edges of the first mesh run over the pool in chunks, each chunk keeping what it finds;
  // the chunks are then joined in order, so records and new nodes come out as a walk edge after
  // edge would make them, new nodes numbered after the merged ones in order of creation.
  std::vector<ChunkFinds> chunks;
  for (const auto& [type1, block1] : edges1.element_blocks) {
    const std::size_t first = chunks.size();
    chunks.resize(first + mesh::chunk_count(block1.len(), mesh::kMinChunk));
    mesh::parallel_chunks(block1.len(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      constexpr double kInf = std::numeric_limits<double>::infinity();
      std::vector<mesh::ElementId> candidates;
      for (std::size_t row = b; row < e; ++row) {
        const auto nodes = block1.connectivity.index(row);
        Point2 lo{kInf, kInf}, hi{-kInf, -kInf};
        geometry::Frame2 frame;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
          const Point2 p = point_of(c1, nodes[k]);
          if (k == 0) {
            frame = geometry::Frame2(p);
          } else {
            frame.include(p);
          }
          for (int a = 0; a < 2; ++a) {
            // A NaN coordinate fails both comparisons and leaves the box as it was.
            if (p[a] < lo[a]) lo[a] = p[a];
            if (p[a] > hi[a]) hi[a] = p[a];
          }
        }
        // An end of the other mesh lies on this edge within the edge intersection's tolerance,
        // which is at most that of the edge's size and of twice its coordinates (those of a point
        // that close to it): an edge that close beyond the box may touch it, so the box reaches
        // that far.
        const double reach = geometry::edge_reach(frame.extent(), frame.magnitude());
        if (std::isfinite(reach)) {
          for (int a = 0; a < 2; ++a) {
            lo[a] -= reach;
            hi[a] += reach;
          }
        }
        in_bounds_into(index2, lo, hi, candidates);
        if (!candidates.empty()) intersect_edge(type1, nodes, c1, c2, edges2, candidates, sizes, chunks[first + c]);
      }
    });
  }
  // Where each chunk's finds go in the joined lists; its new nodes are numbered after those of the
  // chunks before it.
  std::vector<std::size_t> found_at(chunks.size() + 1, 0), record_at(chunks.size() + 1, 0), point_at(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    found_at[c + 1] = found_at[c] + chunks[c].found.size();
    record_at[c + 1] = record_at[c] + chunks[c].records.size();
    point_at[c + 1] = point_at[c] + chunks[c].new_points.size();
  }
  std::vector<EdgeRecords> found(found_at.back());
  std::vector<Record> records(record_at.back());
  std::vector<double> new_points(point_at.back());
  const std::uint64_t first_new = edges2.num_nodes();
  mesh::parallel_for(chunks.size(), [&](std::size_t c) {
    const ChunkFinds& chunk = chunks[c];
    for (std::size_t k = 0; k < chunk.found.size(); ++k) {
      found[found_at[c] + k] = chunk.found[k];
      found[found_at[c] + k].end += record_at[c];
    }
    for (std::size_t r = 0; r < chunk.records.size(); ++r) {
      Record& to = records[record_at[c] + r];
      to = chunk.records[r];
      for (std::size_t k = 0; k < 2; ++k) {
        if (chunk.fresh[r] & (1u << k)) to.ids.ids[k] += first_new + point_at[c] / 2;
      }
      if (to.ids.count == 1) to.ids.ids[1] = to.ids.ids[0];
    }
    std::copy(chunk.new_points.begin(), chunk.new_points.end(), new_points.begin() + static_cast<std::ptrdiff_t>(point_at[c]));
  }, 1);
  chunks = {};
  const std::uint64_t next_id = first_new + new_points.size() / 2;

  mesh::ArrayBuffer<double> xy;
  mesh::reserve_buffer(xy, edges2.coords.size() + new_points.size());
  edges2.coords.for_each([&](double v) { xy.push_back(v); });
  xy.insert(xy.end(), new_points.begin(), new_points.end());
  mesh::UMeshBase result(mesh::ArrayF64(mesh::Shape{static_cast<std::size_t>(next_id), 2}, std::move(xy)));

  EdgeSplitMap splits = split_map(found, records, edges2);
  to_sorted_intersections(splits, result.coords_view());
  return {std::move(result), std::move(splits)};
}

void to_sorted_intersections(EdgeSplitMap& splits, const mesh::Coords& coords) {
  element_traits::require_coordinate_width(coords, 2);
  // Nodes are ordered by their parameter along the edge; nodes that round to one parameter but lie
  // apart (a rounding from each other, as nodes never merged may) by their coordinates along the
  // edge's main axis and then the other, read in the edge's direction, which compare exactly. The
  // edge's first node stays in front of every node of its parameter.
  struct Keyed {
    std::uint64_t parameter;  // total-order keys
    bool not_first;
    std::uint64_t along, across;
    std::uint64_t node;
    auto order() const { return std::tie(parameter, not_first, along, across); }
  };
  // Lists are ordered over the pool, each chunk of lists into a flat array of its own; the arrays
  // are joined in chunk order.
  struct Lists {
    std::size_t first = 0;  // entry
    std::vector<std::uint64_t> data;
    std::vector<std::size_t> ends;
  };
  std::vector<Lists> parts(mesh::chunk_count(splits.size(), mesh::kMinChunk));
  mesh::parallel_chunks(splits.size(), mesh::kMinChunk, [&](std::size_t c, std::size_t first, std::size_t last) {
    std::vector<Keyed> keyed;
    parts[c].first = first;
    std::vector<std::uint64_t>& data = parts[c].data;
    for (std::size_t i = first; i < last; ++i) {
      const auto key = splits.key_nodes(i);
      if (key.size() < 2) mesh::stop("an edge of the split map has fewer than two nodes");
      const std::uint64_t a = key[0], b = key[1];
      const Point2 pa = point_of(coords, a), pb = point_of(coords, b);
      const Point2 d{pb[0] - pa[0], pb[1] - pa[1]};
      const int main_axis = std::abs(d[0]) >= std::abs(d[1]) ? 0 : 1;
      const double main_sign = d[main_axis] < 0.0 ? -1.0 : 1.0, other_sign = d[1 - main_axis] < 0.0 ? -1.0 : 1.0;
      const auto keyed_node = [&](std::uint64_t n, bool first) {
        const Point2 p = point_of(coords, n);
        return Keyed{mesh::total_order_key((p[0] - pa[0]) * d[0] + (p[1] - pa[1]) * d[1]), !first,
                     mesh::total_order_key(main_sign * p[main_axis]),
                     mesh::total_order_key(other_sign * p[1 - main_axis]), n};
      };
      keyed.clear();
      keyed.push_back(keyed_node(a, true));
      for (const std::uint64_t n : splits.list_at(i)) keyed.push_back(keyed_node(n, false));
      mesh::stable_sort_short(keyed, [](const Keyed& x, const Keyed& y) { return x.order() < y.order(); });
      const std::size_t begin = data.size();
      for (const Keyed& k : keyed) {
        if (data.size() == begin || data.back() != k.node) data.push_back(k.node);
      }
      if (data.back() != b) data.push_back(b);
      parts[c].ends.push_back(data.size());
    }
  });
  std::vector<std::size_t> base(parts.size() + 1, 0);
  for (std::size_t c = 0; c < parts.size(); ++c) base[c + 1] = base[c] + parts[c].data.size();
  std::vector<std::uint64_t> data(base.back());
  std::vector<std::size_t> ends(splits.size());
  mesh::parallel_for(parts.size(), [&](std::size_t c) {
    const Lists& part = parts[c];
    std::copy(part.data.begin(), part.data.end(), data.begin() + static_cast<std::ptrdiff_t>(base[c]));
    for (std::size_t j = 0; j < part.ends.size(); ++j) ends[part.first + j] = base[c] + part.ends[j];
  }, 1);
  splits.replace_lists(std::move(data), std::move(ends));
}

}  // namespace velkran::modify
