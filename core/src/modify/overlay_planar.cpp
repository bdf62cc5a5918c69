#include "modify/overlay_planar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "element_traits/element_topo.h"
#include "element_traits/sorted_key_index.h"
#include "element_traits/sorted_vec_key.h"
#include "geometry/box_tree.h"
#include "geometry/frame.h"
#include "geometry/segment.h"
#include "mesh/stop.h"
#include "modify/index_hits.h"
#include "modify/overlay_merge.h"
#include "modify/point_grid.h"
#include "tools/descending_mesh.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

namespace {

using geometry::Point2;
using mesh::Dimension;
using mesh::ElementType;
using Edge = PlanarCells::Edge;
using HangingNodes = PlanarCells::HangingNodes;

Point2 point_of(const mesh::Coords& coords, std::uint64_t node) {
  const auto row = coords.node(node);
  return {row[0], row[1]};
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Marks as held by one cell alone the edges that a cell walks more than once (a slit, a keyhole's
// bridge, an edge run again the same way where the walk touches itself along it): the
// descending mesh counts them twice, as if two cells shared them, but the region ends along them
// as it does along an edge one cell runs once, and their nodes (a slit's tip given twice a
// rounding apart, a node of the cell lying inside them) are as much the boundary's. Only cells
// that pass a node twice can walk an edge twice.
void mark_edges_walked_twice(const mesh::UMeshBase& mesh, tools::DescendingWithBoundary& d) {
  const auto once = d.once.find(ElementType::SEG2);
  const mesh::ElementBlockBase* seg2 = d.mesh.block(ElementType::SEG2);
  if (seg2 == nullptr || once == d.once.end()) return;
  element_traits::SortedKeyIndex twice;
  std::vector<std::uint64_t> sorted;
  std::vector<Edge> steps;
  for (const auto& [type, block] : mesh.element_blocks) {
    if (mesh::dimension(type) != Dimension::D2) continue;
    for (std::size_t row = 0; row < block.len(); ++row) {
      const auto nodes = block.connectivity.index(row);
      if (nodes.size() <= 4) {
        bool repeated = false;
        for (std::size_t i = 0; i < nodes.size() && !repeated; ++i) {
          for (std::size_t j = i + 1; j < nodes.size() && !repeated; ++j) repeated = nodes[i] == nodes[j];
        }
        if (!repeated) continue;
      } else {
        sorted.assign(nodes.begin(), nodes.end());
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) continue;
      }
      steps.clear();
      element_traits::for_each_polygon_edge(nodes, [&](std::uint64_t a, std::uint64_t b) {
        steps.push_back(std::minmax(a, b));
      });
      std::sort(steps.begin(), steps.end());
      for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        if (steps[i] == steps[i + 1]) twice.insert(element_traits::SortedVecKey::edge(steps[i].first, steps[i].second));
      }
    }
  }
  if (twice.size() == 0) return;
  std::size_t r = 0;
  seg2->connectivity.for_each([&](std::span<const std::uint64_t> e) {
    const std::size_t row = r++;
    if (e.size() == 2 && row < once->second.size() && twice.find(element_traits::SortedVecKey::edge(e[0], e[1]))) {
      once->second[row] = 1;
    }
  });
}

// The edges that one cell alone holds (rows of the SEG2 block), and their nodes, ascending.
struct Boundary {
  std::vector<std::uint64_t> edges;
  std::vector<std::uint64_t> nodes;
};

Boundary boundary_of(const tools::DescendingWithBoundary& d) {
  Boundary b;
  const mesh::ElementBlockBase* seg2 = d.mesh.block(ElementType::SEG2);
  const auto once = d.once.find(ElementType::SEG2);
  if (seg2 == nullptr || once == d.once.end()) return b;
  std::size_t r = 0;
  seg2->connectivity.for_each([&](std::span<const std::uint64_t> e) {
    const std::size_t row = r++;
    if (!once->second[row] || e.size() != 2 || e[0] == e[1]) return;
    b.edges.push_back(row);
    b.nodes.push_back(e[0]);
    b.nodes.push_back(e[1]);
  });
  std::sort(b.nodes.begin(), b.nodes.end());
  b.nodes.erase(std::unique(b.nodes.begin(), b.nodes.end()), b.nodes.end());
  return b;
}

// For every node, the length of its shortest edge, as a distance (squared, for the merge rule)
// and as a size (the largest coordinate difference, for the segment rule); +inf without one.
struct Shortest {
  std::vector<double> squared, size;
};

Shortest shortest_edges(const mesh::UMeshBase& edges) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Shortest s{std::vector<double>(edges.num_nodes(), kInf), std::vector<double>(edges.num_nodes(), kInf)};
  const mesh::ElementBlockBase* seg2 = edges.block(ElementType::SEG2);
  if (seg2 == nullptr) return s;
  const mesh::Coords c = edges.coords_view();
  seg2->connectivity.for_each([&](std::span<const std::uint64_t> e) {
    if (e.size() != 2) return;
    const Point2 a = point_of(c, e[0]), b = point_of(c, e[1]);
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double squared = dx * dx + dy * dy, size = std::max(std::abs(dx), std::abs(dy));
    if (!(squared > 0.0) || !std::isfinite(squared)) return;
    for (const std::uint64_t n : e) {
      s.squared[n] = std::min(s.squared[n], squared);
      s.size[n] = std::min(s.size[n], size);
    }
  });
  return s;
}

// The nodes that may be one point with others: boundary nodes with finite coordinates and an
// edge to measure their merge distance by, at positions 0, 1, ... (the ids of the point grids).
struct MergeCandidates {
  std::vector<std::uint64_t> nodes;  // ascending
  std::vector<double> xy;            // two per node
  std::vector<double> reach;         // the merge distance
  std::vector<double> half2;         // half the shortest edge, squared
  std::vector<int> level;            // the reach's scale, in steps of 16
};

// A reach's scale: reaches of one level lie within a factor 16 of each other, so that one grid
// sized for the widest of them is not crowded by the nodes of the others.
int level_of(double reach) {
  int e = 0;
  std::frexp(reach, &e);
  return e >= 0 ? e / 4 : -((3 - e) / 4);
}

MergeCandidates merge_candidates(const mesh::Coords& coords, const std::vector<std::uint64_t>& nodes,
                                 const Shortest& shortest) {
  MergeCandidates c;
  for (const std::uint64_t n : nodes) {
    const Point2 p = point_of(coords, n);
    const double step2 = shortest.squared[n];
    if (!finite(p) || !std::isfinite(step2)) continue;
    const double step = std::sqrt(step2);
    const double reach = merge_distance(step, geometry::Frame2(p).magnitude());
    if (!(reach > 0.0)) continue;
    const double half = geometry::half_edge(step);
    c.nodes.push_back(n);
    c.xy.insert(c.xy.end(), {p[0], p[1]});
    c.reach.push_back(reach);
    c.half2.push_back(half * half);
    c.level.push_back(level_of(reach));
  }
  if (c.nodes.size() > std::numeric_limits<std::uint32_t>::max()) {
    mesh::stop("Cannot search the nodes of a mesh of " + std::to_string(c.nodes.size()) +
               " boundary nodes: at most 4294967295 are supported");
  }
  return c;
}

// Two candidates within the merge rule of each other, and their squared distance.
struct MergePair {
  double d2;
  std::uint32_t a, b;  // a < b
  auto operator<=>(const MergePair&) const = default;
};

// The candidates of one level in a point grid sized for the widest of their merge distances,
// with their merge distances and halved edges in the grid's order.
struct LevelGrid {
  PointGrid<2> grid;
  std::vector<double> reach, half2;
};

// Every pair of candidates that the merge rule joins: closer than the larger of their merge
// distances and than half the shortest edge at each of them. Each candidate looks in the grid of
// its own level and in those above (a pair is found by the one of smaller reach). The candidates
// ask in the order of their grid, so that those of one grid cell ask one after the other and find
// their neighbours in the cache; over the pool, the pairs sorted closest first.
std::vector<MergePair> merge_pairs(const MergeCandidates& c) {
  std::vector<int> levels = c.level;
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::vector<LevelGrid> grids;
  for (const int level : levels) {
    std::vector<std::uint32_t> members;
    double eps = 0.0;
    for (std::uint32_t i = 0; i < c.level.size(); ++i) {
      if (c.level[i] != level) continue;
      members.push_back(i);
      eps = std::max(eps, c.reach[i]);
    }
    LevelGrid g{PointGrid<2>(c.xy.data(), members, eps), {}, {}};
    g.reach.resize(g.grid.size());
    g.half2.resize(g.grid.size());
    for (std::uint32_t k = 0; k < g.grid.size(); ++k) {
      g.reach[k] = c.reach[g.grid[k].id];
      g.half2[k] = c.half2[g.grid[k].id];
    }
    grids.push_back(std::move(g));
  }
  std::vector<MergePair> pairs;
  for (std::size_t own = 0; own < grids.size(); ++own) {
    const LevelGrid& mine = grids[own];
    const auto ask = [&](std::size_t k, std::vector<MergePair>& out) {
      const GridPoint<2>& q = mine.grid[static_cast<std::uint32_t>(k)];
      for (std::size_t g = own; g < grids.size(); ++g) {
        const LevelGrid& other = grids[g];
        other.grid.visit_near(q.at.data(), [&](std::uint32_t m) {
          const GridPoint<2>& p = other.grid[m];
          // Within one level both find the pair; the smaller position keeps it.
          if (p.id == q.id || (g == own && p.id < q.id)) return false;
          const double dx = p.at[0] - q.at[0], dy = p.at[1] - q.at[1];
          const double d2 = dx * dx + dy * dy;
          const double r = std::max(mine.reach[k], other.reach[m]);
          if (d2 < r * r && d2 < mine.half2[k] && d2 < other.half2[m]) {
            out.push_back({d2, std::min(p.id, q.id), std::max(p.id, q.id)});
          }
          return false;
        });
      }
    };
    const std::vector<MergePair> found = mesh::parallel_collect<MergePair>(mine.grid.size(), ask);
    pairs.insert(pairs.end(), found.begin(), found.end());
  }
  // A visit may show a node twice.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

// The node each node is one point with: the smallest node number of its set, or itself. Pairs
// the merge rule joins are united closest first, except where the union would hold both ends of
// one of the mesh's edges (of nonzero length): merging never collapses an edge, even through a
// chain of nodes each close to the next. Empty when no two nodes are one.
std::vector<std::uint64_t> coincident_nodes(const mesh::Coords& coords, const std::vector<std::uint64_t>& nodes,
                                            const Shortest& shortest, const mesh::UMeshBase& edges) {
  const MergeCandidates c = merge_candidates(coords, nodes, shortest);
  const std::vector<MergePair> pairs = merge_pairs(c);
  if (pairs.empty()) return {};

  // The candidates in some pair, numbered 0, 1, ... in node order, and the edges between two of
  // them (of nonzero length), as lists of neighbours laid end to end.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> paired(c.nodes.size(), kNone);
  for (const MergePair& p : pairs) paired[p.a] = paired[p.b] = 0;
  std::vector<std::uint64_t> node_of;
  for (std::uint32_t i = 0; i < c.nodes.size(); ++i) {
    if (paired[i] == kNone) continue;
    paired[i] = static_cast<std::uint32_t>(node_of.size());
    node_of.push_back(c.nodes[i]);
  }
  const std::size_t m = node_of.size();
  std::vector<std::uint32_t> place(edges.num_nodes(), kNone);
  for (std::uint32_t k = 0; k < m; ++k) place[node_of[k]] = k;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  if (const mesh::ElementBlockBase* seg2 = edges.block(ElementType::SEG2)) {
    seg2->connectivity.for_each([&](std::span<const std::uint64_t> e) {
      if (e.size() != 2 || e[0] >= place.size() || e[1] >= place.size()) return;
      const std::uint32_t a = place[e[0]], b = place[e[1]];
      if (a == kNone || b == kNone || a == b) return;
      if (point_of(coords, e[0]) == point_of(coords, e[1])) return;  // no length to keep
      links.push_back({a, b});
      links.push_back({b, a});
    });
  }
  std::sort(links.begin(), links.end());
  std::vector<std::size_t> first_link(m + 1, 0);
  for (const auto& [a, b] : links) ++first_link[a + 1];
  for (std::size_t k = 0; k < m; ++k) first_link[k + 1] += first_link[k];

  // Sets as trees (the smallest node at the root) and as rings of their members.
  std::vector<std::uint32_t> parent(m), next(m), size(m, 1);
  std::iota(parent.begin(), parent.end(), 0u);
  std::iota(next.begin(), next.end(), 0u);
  const auto root = [&](std::uint32_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  bool any = false;
  for (const MergePair& p : pairs) {
    const std::uint32_t x = root(paired[p.a]), y = root(paired[p.b]);
    if (x == y) continue;
    // The smaller set is read for edges into the other.
    const std::uint32_t small = size[x] <= size[y] ? x : y, large = small == x ? y : x;
    bool joins_an_edge = false;
    std::uint32_t u = small;
    do {
      for (std::size_t l = first_link[u]; l < first_link[u + 1] && !joins_an_edge; ++l) {
        joins_an_edge = root(links[l].second) == large;
      }
      u = next[u];
    } while (u != small && !joins_an_edge);
    if (joins_an_edge) continue;
    // The smaller node number stands for the set (the numbering follows node numbers).
    const std::uint32_t keep = std::min(x, y), gone = std::max(x, y);
    parent[gone] = keep;
    size[keep] += size[gone];
    std::swap(next[keep], next[gone]);  // the two rings become one
    any = true;
  }
  if (!any) return {};
  std::vector<std::uint64_t> ids(edges.num_nodes());
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  for (std::uint32_t k = 0; k < m; ++k) ids[node_of[k]] = node_of[root(k)];
  return ids;
}

// `ids` (each node's smallest node of its set, or none when every node stands alone) with every
// pair of `one_point` in one set as well.
std::vector<std::uint64_t> with_one_point(std::vector<std::uint64_t> ids, std::size_t num_nodes,
                                          std::span<const Edge> one_point) {
  if (one_point.empty()) return ids;
  if (ids.empty()) {
    ids.resize(num_nodes);
    std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  }
  // The sets as trees, the smallest node at the root: each node's set under the rule is one
  // step from its root.
  const auto root = [&](std::uint64_t n) {
    while (ids[n] != n) n = ids[n] = ids[ids[n]];
    return n;
  };
  for (const auto& [a, b] : one_point) {
    if (a >= ids.size() || b >= ids.size()) continue;
    const std::uint64_t x = root(a), y = root(b);
    ids[std::max(x, y)] = std::min(x, y);
  }
  for (std::uint64_t n = 0; n < ids.size(); ++n) ids[n] = root(n);
  return ids;
}

mesh::UMeshBase renumbered(const mesh::UMeshBase& mesh, const std::vector<std::uint64_t>& ids) {
  mesh::UMeshBase copy = mesh;
  for (auto& [type, block] : copy.element_blocks) {
    auto& conn = block.connectivity;
    for (std::uint64_t& n : conn.is_regular() ? conn.regular_mut().values_mut() : conn.poly_mut().data.values_mut()) {
      if (n < ids.size()) n = ids[n];
    }
  }
  return copy;
}

// Each edge's hanging nodes ordered from its first node to its second, each once.
HangingNodes sorted_along(const mesh::UMeshBase& edges, HangingNodes out) {
  const mesh::Coords coords = edges.coords_view();
  for (auto& [key, entry] : out) {
    auto& [first, inside] = entry;
    const Point2 a = point_of(coords, first), b = point_of(coords, first == key.first ? key.second : key.first);
    const auto position = [&](std::uint64_t n) {
      const Point2 p = point_of(coords, n);
      return (p[0] - a[0]) * (b[0] - a[0]) + (p[1] - a[1]) * (b[1] - a[1]);
    };
    // (Nodes at one place in the order of their numbers, as the boundary's search finds them.)
    std::sort(inside.begin(), inside.end(), [&](std::uint64_t x, std::uint64_t y) {
      const double px = position(x), py = position(y);
      return px < py || (px == py && x < y);
    });
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
  }
  return out;
}

// Cells of up to this many nodes test each node against each edge for `own_hanging_nodes`; larger
// ones look the edges up in a tree over their boxes.
constexpr std::size_t kPairwiseNodes = 16;

// The nodes of each cell that touches itself lying inside the cell's own edges, added to `out` (as
// hanging_nodes finds them, before they are ordered): where a walk comes back along an edge of its
// own through a node it passes, out of its region. The edge may be one a neighbour shares, and the
// node one whose edges neighbours share, so the boundary's search misses them. Each node is tested
// against the box of each edge of the cell, or, in a cell of many nodes, against the edges whose
// boxes a tree over them finds.
void own_hanging_nodes(const mesh::UMeshBase& cells, std::span<const mesh::ElementId> touching, const Shortest& shortest,
                       HangingNodes& out) {
  const mesh::Coords coords = cells.coords_view();
  std::vector<std::uint64_t> ring;
  std::vector<Point2> points;
  std::vector<geometry::Box2> boxes;
  const auto search = [&](std::span<const std::uint64_t> nodes) {
    ring.clear();
    element_traits::for_each_polygon_edge(nodes, [&](std::uint64_t a, std::uint64_t) { ring.push_back(a); });
    const std::size_t k = ring.size();
    if (k < 3) return;
    points.clear();
    double magnitude = 0.0, size = 0.0;
    for (const std::uint64_t n : ring) {
      if (n >= shortest.size.size()) return;
      points.push_back(point_of(coords, n));
      if (!finite(points.back())) return;
      magnitude = std::max(magnitude, geometry::Frame2(points.back()).magnitude());
      if (std::isfinite(shortest.size[n])) size = std::max(size, shortest.size[n]);
    }
    // The segment rule takes a point for lying on a line within this of it, at most.
    const double reach = geometry::on_line_tolerance(size, magnitude);
    const auto edge_box = [&](std::size_t e) {
      const Point2 &a = points[e], &b = points[e + 1 == k ? 0 : e + 1];
      return geometry::Box2{{std::min(a[0], b[0]) - reach, std::min(a[1], b[1]) - reach},
                            {std::max(a[0], b[0]) + reach, std::max(a[1], b[1]) + reach}};
    };
    const auto test = [&](std::size_t e, std::size_t v) {
      const std::size_t f = e + 1 == k ? 0 : e + 1;
      const std::uint64_t a = ring[e], b = ring[f], n = ring[v];
      if (n == a || n == b || !std::isfinite(shortest.size[n])) return;
      if (!geometry::lies_within_segment(points[v], shortest.size[n], points[e], points[f])) return;
      auto& [first, inside] = out[{std::min(a, b), std::max(a, b)}];
      if (inside.empty()) first = a;
      inside.push_back(n);
    };
    if (k <= kPairwiseNodes) {
      for (std::size_t e = 0; e < k; ++e) {
        const geometry::Box2 box = edge_box(e);
        for (std::size_t v = 0; v < k; ++v) {
          if (box.holds(points[v])) test(e, v);
        }
      }
      return;
    }
    boxes.clear();
    for (std::size_t e = 0; e < k; ++e) boxes.push_back(edge_box(e));
    const geometry::BoxTree tree(boxes);
    for (std::size_t v = 0; v < k; ++v) tree.holding(points[v], [&](std::size_t e) { test(e, v); });
  };
  for (const mesh::ElementId& id : touching) {
    const mesh::ElementBlockBase* block = cells.block(id.type);
    if (block == nullptr || id.index >= block->len()) mesh::stop("a cell that touches itself is not in the mesh");
    search(block->connectivity.index(id.index));
  }
}

// The hanging nodes of every boundary edge that has some, and of every edge a node of its own
// cell lies inside, ordered from the edge's first node to its second: (edge as its two nodes in
// the edge mesh's order, or the cell's, nodes inside it).
HangingNodes hanging_nodes(const mesh::UMeshBase& cells, std::span<const mesh::ElementId> touching,
                           const mesh::UMeshBase& edges, const Boundary& boundary, const Shortest& shortest) {
  HangingNodes out;
  own_hanging_nodes(cells, touching, shortest, out);
  if (boundary.edges.empty()) return sorted_along(edges, std::move(out));
  const mesh::Coords coords = edges.coords_view();
  const mesh::ElementBlockBase& seg2 = *edges.block(ElementType::SEG2);
  mesh::UMeshBase outline(edges.coords);
  for (const std::uint64_t r : boundary.edges) outline.add_element(ElementType::SEG2, seg2.connectivity.index(r));
  const tools::SpatialIndex2 index = tools::bvh2(outline.view());
  const mesh::ElementBlockBase& lines = *outline.block(ElementType::SEG2);
  std::vector<mesh::ElementId> hits;
  // The largest coordinate of the boundary's nodes: that of every edge a node may lie on.
  double magnitude = 0.0;
  for (const std::uint64_t n : boundary.nodes) {
    const Point2 p = point_of(coords, n);
    if (finite(p)) magnitude = std::max(magnitude, geometry::Frame2(p).magnitude());
  }
  for (const std::uint64_t n : boundary.nodes) {
    const Point2 p = point_of(coords, n);
    const double size = shortest.size[n];
    if (!finite(p) || !std::isfinite(size)) continue;
    // The segment rule puts a point on a line within the edge intersection's tolerance at the
    // point's size and the larger of its coordinates and the edge's: the query box reaches that
    // far.
    const double reach = geometry::on_line_tolerance(size, magnitude);
    in_bounds_into(index, {p[0] - reach, p[1] - reach}, {p[0] + reach, p[1] + reach}, hits);
    for (const mesh::ElementId& id : hits) {
      const auto e = lines.connectivity.index(id.index);
      if (e[0] == n || e[1] == n) continue;
      const Point2 a = point_of(coords, e[0]), b = point_of(coords, e[1]);
      if (!geometry::lies_within_segment(p, size, a, b)) continue;
      auto& [first, inside] = out[{std::min(e[0], e[1]), std::max(e[0], e[1])}];
      first = e[0];
      inside.push_back(n);
    }
  }
  return sorted_along(edges, std::move(out));
}

// The edge mesh of the cells renumbered by `ids`, from that of the given cells: every edge
// renumbered, edges that become one kept once (the first, as the first cell holding it runs it),
// and on the boundary only when it alone of them was; an edge whose ends become one node (one of
// no length: merging collapses no other) is dropped. This is the descending mesh of the
// renumbered cells, built without walking them again. Only edges that can become another are
// looked up: those with a renumbered node, and those with a node others were merged onto (a
// renumbered edge may keep its other end, as the last edge of a crack keeps its tip).
//
// Two edges that become one are given with different numbers: the two sides of a crack, or of a
// seam given twice. Each such edge (its two nodes as renumbered, ascending) is put in `two_ways`
// with the numbers of the smaller of the given edges (ascending), once per edge that met it.
tools::DescendingWithBoundary renumbered_edges(const tools::DescendingWithBoundary& d,
                                               const std::vector<std::uint64_t>& ids,
                                               std::vector<std::pair<Edge, Edge>>& two_ways) {
  std::vector<std::uint8_t> target(ids.size(), 0);
  for (std::size_t n = 0; n < ids.size(); ++n) {
    if (ids[n] != n) target[ids[n]] = 1;
  }
  const auto renumbered_node = [&](std::uint64_t n) { return n < ids.size() ? ids[n] : n; };
  const auto may_meet = [&](std::span<const std::uint64_t> nodes) {
    bool moved = false, at_a_target = false;
    for (const std::uint64_t n : nodes) {
      moved = moved || renumbered_node(n) != n;
      at_a_target = at_a_target || (n < target.size() && target[n]);
    }
    return moved || at_a_target;
  };
  std::size_t looked_up = 0;
  for (const auto& [type, block] : d.mesh.element_blocks) {
    for (std::size_t r = 0; r < block.len(); ++r) looked_up += may_meet(block.connectivity.index(r)) ? 1 : 0;
  }
  element_traits::SortedKeyIndex keys;
  keys.reserve(looked_up);
  // Per key: the boundary flags of its block and its row there.
  std::vector<std::pair<std::vector<std::uint8_t>*, std::size_t>> first_of;
  std::vector<Edge> given_first;  // per key: the numbers of its first edge as given, ascending
  tools::DescendingWithBoundary out{mesh::UMeshBase(d.mesh.coords), {}};
  std::vector<std::uint64_t> row;
  for (const auto& [type, block] : d.mesh.element_blocks) {
    const auto given = d.once.find(type);
    auto& once = out.once[type];
    mesh::ArrayBuffer<std::uint64_t> nodes;
    std::size_t width = 0;
    for (std::size_t r = 0; r < block.len(); ++r) {
      const auto edge = block.connectivity.index(r);
      width = edge.size();
      row.clear();
      for (const std::uint64_t n : edge) row.push_back(renumbered_node(n));
      if (std::all_of(row.begin(), row.end(), [&](std::uint64_t n) { return n == row[0]; })) continue;
      if (may_meet(edge)) {
        const auto [key, fresh] = keys.insert(element_traits::SortedVecKey(row));
        const Edge as_given = std::minmax(edge.front(), edge.back());
        if (!fresh) {
          (*first_of[key].first)[first_of[key].second] = 0;
          two_ways.push_back({std::minmax(row.front(), row.back()), std::min(given_first[key], as_given)});
          continue;
        }
        first_of.push_back({&once, once.size()});
        given_first.push_back(as_given);
      }
      nodes.insert(nodes.end(), row.begin(), row.end());
      once.push_back(given != d.once.end() && r < given->second.size() ? given->second[r] : 0);
    }
    if (once.empty()) continue;
    mesh::ArrayU64 connectivity(mesh::Shape{once.size(), width}, std::move(nodes));
    out.mesh.element_blocks.emplace(type, mesh::ElementBlockBase::new_regular(type, std::move(connectivity)));
  }
  return out;
}

// The edges of the cells' walks: the edges of the SEG2 block in order, each cut at the nodes
// hanging in it (from its first node on), each piece once, as the first walk through it runs it.
// This is the descending mesh of the walks, built without them.
mesh::UMeshBase walk_edges(const mesh::UMeshBase& edges, const HangingNodes& hanging) {
  mesh::UMeshBase out(edges.coords);
  const mesh::ElementBlockBase* seg2 = edges.block(ElementType::SEG2);
  if (seg2 == nullptr) return out;
  element_traits::SortedKeyIndex keys;
  const auto add = [&](std::uint64_t a, std::uint64_t b) {
    if (a == b || !keys.insert(element_traits::SortedVecKey::edge(a, b)).second) return;
    const std::uint64_t e[2] = {a, b};
    out.add_element(ElementType::SEG2, e);
  };
  std::vector<std::uint64_t> nodes;
  seg2->connectivity.for_each([&](std::span<const std::uint64_t> e) {
    if (e.size() != 2) return;
    const auto it = hanging.find({std::min(e[0], e[1]), std::max(e[0], e[1])});
    nodes.assign({e[0]});
    if (it != hanging.end()) {
      const auto& [first, inside] = it->second;
      if (e[0] == first) {
        nodes.insert(nodes.end(), inside.begin(), inside.end());
      } else {
        nodes.insert(nodes.end(), inside.rbegin(), inside.rend());
      }
    }
    nodes.push_back(e[1]);
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) add(nodes[i], nodes[i + 1]);
  });
  return out;
}

// Every cell's walk, through the hanging nodes of its edges.
mesh::IndirectIndex walks_through(const mesh::UMeshBase& cells, const HangingNodes& hanging) {
  mesh::IndirectIndex walks;
  std::vector<std::uint64_t> walk;
  for (const auto& [type, block] : cells.element_blocks) {
    if (mesh::dimension(type) != Dimension::D2) continue;
    for (std::size_t row = 0; row < block.len(); ++row) {
      const auto nodes = block.connectivity.index(row);
      walk.clear();
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::uint64_t u = nodes[i], v = nodes[i + 1 == nodes.size() ? 0 : i + 1];
        walk.push_back(u);
        const auto it = hanging.find({std::min(u, v), std::max(u, v)});
        if (u == v || it == hanging.end()) continue;
        const auto& [first, inside] = it->second;
        if (u == first) {
          walk.insert(walk.end(), inside.begin(), inside.end());
        } else {
          walk.insert(walk.end(), inside.rbegin(), inside.rend());
        }
      }
      walks.push(walk);
    }
  }
  return walks;
}

}  // namespace

PlanarCells::PlanarCells(const mesh::UMeshBase& mesh, std::span<const mesh::ElementId> touching,
                         std::span<const Edge> one_point)
    : mesh_(&mesh), edges_(mesh.coords) {
  // The one descending mesh: renumbered and cut at the hanging nodes as the cells are.
  tools::DescendingWithBoundary d = tools::compute_descending_with_boundary(mesh.view(), Dimension::D2, Dimension::D1);
  if (mesh.space_dimension() != 2) {
    edges_ = std::move(d.mesh);
    return;
  }
  mark_edges_walked_twice(mesh, d);
  Boundary boundary = boundary_of(d);
  Shortest shortest = shortest_edges(d.mesh);
  const std::vector<std::uint64_t> ids =
      with_one_point(coincident_nodes(mesh.coords_view(), boundary.nodes, shortest, d.mesh), mesh.num_nodes(), one_point);
  std::vector<std::pair<Edge, Edge>> two_ways;
  if (!ids.empty()) {
    merged_ = renumbered(mesh, ids);
    d = renumbered_edges(d, ids, two_ways);
    mark_edges_walked_twice(*merged_, d);
    boundary = boundary_of(d);
    shortest = shortest_edges(d.mesh);
  }
  // Quadratic cells are not cut (their edges stop the intersection): their walks are not read.
  bool quadratic = false;
  for (const auto& [type, block] : this->mesh().element_blocks) {
    quadratic = quadratic || (mesh::dimension(type) == Dimension::D2 && type != ElementType::TRI3 &&
                              type != ElementType::QUAD4 && type != ElementType::PGON && block.len() > 0);
  }
  const HangingNodes hanging = quadratic ? HangingNodes{} : hanging_nodes(this->mesh(), touching, d.mesh, boundary, shortest);
  if (hanging.empty()) {
    edges_ = std::move(d.mesh);
  } else {
    walks_ = walks_through(this->mesh(), hanging);
    edges_ = walk_edges(d.mesh, hanging);
  }
  if (merged_) find_sides(hanging, std::move(two_ways));
}

// An edge of the walks is given two ways when the given edges that hold it, on its two sides,
// disagree: they have nodes at one point (one node as renumbered) under different numbers. Where
// the given edges coincide, that is an edge the renumbering made of two (`two_ways`); elsewhere one
// of them holds a node hanging in the other, and only the walks' edges at hanging nodes are read.
// A given edge that disagrees anywhere keeps its side apart along all its length (a seam given
// twice between parts meshed apart, the finer part's nodes hanging in the coarser part's edges).
// The side of the smallest numbers keeps the nodes laid on such an edge; every cell that gives a
// node under a number merged away, that lies on the other sides, or that walks through a node
// hanging in such an edge takes other numbers than the cut gives it.
void PlanarCells::find_sides(const HangingNodes& hanging, std::vector<std::pair<Edge, Edge>> two_ways) {
  const auto ascending = [](std::uint64_t a, std::uint64_t b) { return Edge{std::min(a, b), std::max(a, b)}; };
  std::vector<std::uint8_t> hangs;
  if (!hanging.empty()) {
    hangs.assign(mesh_->num_nodes(), 0);
    for (const auto& [edge, entry] : hanging) {
      for (const std::uint64_t n : entry.second) {
        if (n < hangs.size()) hangs[n] = 1;
      }
    }
  }
  const auto hangs_somewhere = [&](std::uint64_t n) { return n < hangs.size() && hangs[n] != 0; };
  // One edge of a walk at a hanging node: as cut; the given edge holding it, as given (ascending)
  // and as renumbered (node by node); the cell; whether a node hangs at an end.
  struct Side {
    Edge edge, given, cut;
    std::size_t cell;
    bool hanging;
  };
  std::vector<Side> sides;
  std::vector<GivenStep> steps;
  std::size_t k = 0;
  for (const auto& [type, block] : merged_->element_blocks) {
    if (mesh::dimension(type) != Dimension::D2) continue;
    const mesh::ElementBlockBase* given = mesh_->block(type);
    if (given == nullptr || given->len() != block.len()) mesh::stop("the renumbered cells are not those given");
    renumbers_.resize(k + block.len(), 0);
    for (std::size_t row = 0; row < block.len(); ++row, ++k) {
      const auto cut = block.connectivity.index(row);
      const auto nodes = given->connectivity.index(row);
      renumbers_[k] = std::equal(cut.begin(), cut.end(), nodes.begin(), nodes.end()) ? 0 : 1;
      if (hangs.empty()) continue;
      const auto w = walk(k, cut);
      if (std::none_of(w.begin(), w.end(), hangs_somewhere)) continue;
      given_walk(nodes, cut, w, steps);
      for (std::size_t j = 0; j < w.size(); ++j) {
        const std::size_t i = j + 1 == w.size() ? 0 : j + 1;
        if (w[j] == w[i] || !(hangs_somewhere(w[j]) || hangs_somewhere(w[i]))) continue;
        std::size_t e = steps[j].edge, f = e + 1 == nodes.size() ? 0 : e + 1;
        if (nodes[f] < nodes[e]) std::swap(e, f);
        sides.push_back({ascending(w[j], w[i]), {nodes[e], nodes[f]}, {cut[e], cut[f]}, k,
                         !steps[j].corner || !steps[i].corner});
      }
    }
  }
  std::sort(sides.begin(), sides.end(),
            [](const Side& a, const Side& b) { return a.edge != b.edge ? a.edge < b.edge : a.given < b.given; });
  const auto groups = [&](auto&& f) {
    for (std::size_t b = 0, e = 0; b < sides.size(); b = e) {
      e = b + 1;
      while (e < sides.size() && sides[e].edge == sides[b].edge) ++e;
      f(b, e);
    }
  };
  // The given edges that disagree with another somewhere.
  std::vector<Edge> apart;
  for (const auto& [edge, given] : two_ways) apart.push_back(given);
  const auto disagree = [](const Side& p, const Side& q) {
    const std::uint64_t pg[2] = {p.given.first, p.given.second}, pc[2] = {p.cut.first, p.cut.second};
    const std::uint64_t qg[2] = {q.given.first, q.given.second}, qc[2] = {q.cut.first, q.cut.second};
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        if (pc[a] == qc[b] && pg[a] != qg[b]) return true;
      }
    }
    return false;
  };
  groups([&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) {
      for (std::size_t q = p + 1; q < e; ++q) {
        if (!disagree(sides[p], sides[q])) continue;
        apart.push_back(sides[p].given);
        apart.push_back(sides[q].given);
      }
    }
  });
  std::sort(apart.begin(), apart.end());
  apart.erase(std::unique(apart.begin(), apart.end()), apart.end());
  const auto is_apart = [&](const Side& s) { return std::binary_search(apart.begin(), apart.end(), s.given); };
  keepers_ = std::move(two_ways);
  groups([&](std::size_t b, std::size_t e) {
    if (std::none_of(sides.begin() + static_cast<std::ptrdiff_t>(b), sides.begin() + static_cast<std::ptrdiff_t>(e),
                     is_apart)) {
      return;
    }
    keepers_.push_back({sides[b].edge, sides[b].given});
    for (std::size_t s = b; s < e; ++s) {
      if (sides[s].given != sides[b].given || sides[s].hanging) renumbers_[sides[s].cell] = 1;
    }
  });
  // Per edge, the smallest numbers it is given with.
  std::sort(keepers_.begin(), keepers_.end());
  keepers_.erase(std::unique(keepers_.begin(), keepers_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 keepers_.end());
}

std::optional<PlanarCells::Edge> PlanarCells::keeper(std::uint64_t a, std::uint64_t b) const {
  const Edge edge{std::min(a, b), std::max(a, b)};
  const auto it = std::lower_bound(keepers_.begin(), keepers_.end(), edge,
                                   [](const std::pair<Edge, Edge>& k, const Edge& e) { return k.first < e; });
  if (it == keepers_.end() || it->first != edge) return std::nullopt;
  return it->second;
}

void given_walk(std::span<const std::uint64_t> given, std::span<const std::uint64_t> cut,
                std::span<const std::uint64_t> walk, std::vector<GivenStep>& out) {
  out.clear();
  if (given.size() != cut.size() || given.empty()) mesh::stop("a cell's node lists as given and as cut differ");
  // The walk holds the cell's nodes in order with hanging nodes between them, and a node hangs
  // strictly inside its edge, never at the corner that ends it.
  std::size_t k = 0;  // the next corner
  for (const std::uint64_t n : walk) {
    if (k < cut.size() && n == cut[k]) {
      out.push_back({given[k], k, true});
      ++k;
    } else {
      out.push_back({n, k == 0 ? cut.size() - 1 : k - 1, false});
    }
  }
}

}  // namespace velkran::modify
