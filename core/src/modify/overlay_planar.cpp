#include "modify/overlay_planar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "element_traits/element_topo.h"
#include "geometry/frame.h"
#include "geometry/segment.h"
#include "mesh/stop.h"
#include "modify/index_hits.h"
#include "modify/overlay_merge.h"
#include "tools/descending_mesh.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

namespace {

using geometry::Point2;
using mesh::Dimension;
using mesh::ElementType;
using Edge = std::pair<std::uint64_t, std::uint64_t>;
// Per edge (its two nodes, ascending) that nodes hang in: its first node in the edge mesh's order,
// and those nodes from that end to the other.
using HangingNodes = std::map<Edge, std::pair<std::uint64_t, std::vector<std::uint64_t>>>;

Point2 point_of(const mesh::Coords& coords, std::uint64_t node) {
  const auto row = coords.node(node);
  return {row[0], row[1]};
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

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

// The node each node is one point with: the smallest node number among the nodes joined to it by
// the merge rule (two nodes are one when they lie closer than the merge distance of either), or
// itself. Empty when no two nodes are one.
std::vector<std::uint64_t> coincident_nodes(const mesh::Coords& coords, const std::vector<std::uint64_t>& nodes,
                                            const Shortest& shortest, std::size_t num_nodes) {
  std::vector<std::size_t> order;
  std::vector<Point2> points(nodes.size());
  std::vector<double> reach(nodes.size(), 0.0);
  double widest = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    points[i] = point_of(coords, nodes[i]);
    const double step2 = shortest.squared[nodes[i]];
    if (!finite(points[i]) || !std::isfinite(step2)) continue;
    order.push_back(i);
    reach[i] = merge_distance(std::sqrt(step2), geometry::Frame2(points[i]).magnitude());
    widest = std::max(widest, reach[i]);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return points[a] < points[b]; });

  std::vector<std::size_t> parent(nodes.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  bool any = false;
  // Candidates lie within the widest reach in x; along a column of equal x, within it in y.
  for (std::size_t a = 0; a < order.size(); ++a) {
    const Point2& p = points[order[a]];
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      const Point2& q = points[order[b]];
      if (q[0] - p[0] > widest) break;
      if (q[0] == p[0] && q[1] - p[1] > widest) {
        while (b + 1 < order.size() && points[order[b + 1]][0] == p[0]) ++b;
        continue;
      }
      const double dx = q[0] - p[0], dy = q[1] - p[1];
      const double r = std::max(reach[order[a]], reach[order[b]]);
      if (dx * dx + dy * dy < r * r) {
        const std::size_t x = root(order[a]), y = root(order[b]);
        if (x != y) {
          // The smaller node number stands for the set (nodes are ascending).
          parent[std::max(x, y)] = std::min(x, y);
          any = true;
        }
      }
    }
  }
  if (!any) return {};
  std::vector<std::uint64_t> ids(num_nodes);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  for (std::size_t i = 0; i < nodes.size(); ++i) ids[nodes[i]] = nodes[root(i)];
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

// The hanging nodes of every boundary edge that has some, ordered from the edge's first node to
// its second: (edge as its two nodes in the edge mesh's order, nodes inside it).
HangingNodes hanging_nodes(const mesh::UMeshBase& edges, const Boundary& boundary, const Shortest& shortest) {
  HangingNodes out;
  if (boundary.edges.empty()) return out;
  const mesh::Coords coords = edges.coords_view();
  const mesh::ElementBlockBase& seg2 = *edges.block(ElementType::SEG2);
  mesh::UMeshBase outline(edges.coords);
  for (const std::uint64_t r : boundary.edges) outline.add_element(ElementType::SEG2, seg2.connectivity.index(r));
  const tools::SpatialIndex2 index = tools::bvh2(outline.view());
  const mesh::ElementBlockBase& lines = *outline.block(ElementType::SEG2);
  std::vector<mesh::ElementId> hits;
  for (const std::uint64_t n : boundary.nodes) {
    const Point2 p = point_of(coords, n);
    const double size = shortest.size[n];
    if (!finite(p) || !std::isfinite(size)) continue;
    // The segment rule puts a point on a line within the eps of its size and the coincidence of
    // the coordinates; the query box reaches that far.
    const double reach = geometry::kEpsFraction * size + 4.0 * geometry::Frame2(p).coincidence();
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
  for (auto& [key, entry] : out) {
    auto& [first, inside] = entry;
    const Point2 a = point_of(coords, first), b = point_of(coords, first == key.first ? key.second : key.first);
    const auto position = [&](std::uint64_t n) {
      const Point2 p = point_of(coords, n);
      return (p[0] - a[0]) * (b[0] - a[0]) + (p[1] - a[1]) * (b[1] - a[1]);
    };
    std::stable_sort(inside.begin(), inside.end(), [&](std::uint64_t x, std::uint64_t y) { return position(x) < position(y); });
    inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
  }
  return out;
}

}  // namespace

PlanarCells::PlanarCells(const mesh::UMeshBase& mesh) : mesh_(&mesh), edges_(mesh.coords) {
  tools::DescendingWithBoundary d = tools::compute_descending_with_boundary(mesh.view(), Dimension::D2, Dimension::D1);
  if (mesh.space_dimension() != 2) {
    edges_ = std::move(d.mesh);
    return;
  }
  Boundary boundary = boundary_of(d);
  Shortest shortest = shortest_edges(d.mesh);
  const std::vector<std::uint64_t> ids = coincident_nodes(mesh.coords_view(), boundary.nodes, shortest, mesh.num_nodes());
  if (!ids.empty()) {
    merged_ = renumbered(mesh, ids);
    d = tools::compute_descending_with_boundary(merged_->view(), Dimension::D2, Dimension::D1);
    boundary = boundary_of(d);
    shortest = shortest_edges(d.mesh);
  }
  // Quadratic cells are not cut (their edges stop the intersection): their walks are not read.
  bool quadratic = false;
  for (const auto& [type, block] : this->mesh().element_blocks) {
    quadratic = quadratic || (mesh::dimension(type) == Dimension::D2 && type != ElementType::TRI3 &&
                              type != ElementType::QUAD4 && type != ElementType::PGON && block.len() > 0);
  }
  const HangingNodes hanging = quadratic ? HangingNodes{} : hanging_nodes(d.mesh, boundary, shortest);
  if (hanging.empty()) {
    edges_ = std::move(d.mesh);
    return;
  }

  // Every cell's walk, through the hanging nodes of its edges; the edges are those of the walks.
  walks_.emplace();
  mesh::UMeshBase cut(this->mesh().coords);
  std::vector<std::uint64_t> walk;
  for (const auto& [type, block] : this->mesh().element_blocks) {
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
      walks_->push(walk);
      cut.add_element(ElementType::PGON, walk);
    }
  }
  edges_ = tools::compute_descending(cut.view(), Dimension::D2, Dimension::D1);
}

}  // namespace velkran::modify
