#include "modify/overlay_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/frame.h"
#include "mesh/array_buffer.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "modify/node_search.h"
#include "modify/point_grid.h"

namespace velkran::modify {

namespace {

using mesh::stop;

[[noreturn]] void stop_column_mismatch(std::size_t reference, std::size_t mesh2) {
  stop("incompatible shapes: coordinates of " + std::to_string(reference) + " and " + std::to_string(mesh2) +
       " columns cannot be joined");
}

template <std::size_t D>
Point<D> point_of(const mesh::Coords& coords, std::uint64_t node) {
  const auto row = coords.node(node);
  Point<D> p;
  for (std::size_t c = 0; c < D; ++c) p[c] = row[c];
  return p;
}

// For every node of mesh2, the squared length of its shortest step to a node next to it in the node
// list of an element holding it (cyclically, face separators passed over), zero-length and
// non-finite steps left out; +inf for a node without such a step.
template <std::size_t D>
std::vector<double> shortest_steps(const mesh::UMeshBase& mesh2) {
  const std::size_t n2 = mesh2.num_nodes();
  std::vector<double> out(n2, std::numeric_limits<double>::infinity());
  const mesh::Coords c2 = mesh2.coords_view();
  const auto step = [&](std::uint64_t a, std::uint64_t b) {
    const double d = squared_distance<D>(point_of<D>(c2, a), point_of<D>(c2, b));
    if (!(d > 0.0) || !std::isfinite(d)) return;
    out[a] = std::min(out[a], d);
    out[b] = std::min(out[b], d);
  };
  for (const auto& [type, block] : mesh2.element_blocks) {
    for (std::size_t e = 0; e < block.len(); ++e) {
      constexpr std::uint64_t kNone = mesh::kFaceSeparator;
      std::uint64_t first = kNone, previous = kNone;
      for (const std::uint64_t n : block.connectivity.index(e)) {
        if (n == mesh::kFaceSeparator) continue;
        mesh::check_index(n, n2, "node");
        if (previous == kNone) {
          first = n;
        } else {
          step(previous, n);
        }
        previous = n;
      }
      if (previous != first) step(previous, first);
    }
  }
  return out;
}

// For every node of mesh2, its id in the merged numbering.
template <std::size_t D>
std::vector<std::uint64_t> merged_ids(const mesh::UMeshBase& mesh2, const mesh::UMeshView& reference) {
  const std::uint64_t n1 = reference.num_nodes();
  const std::vector<std::uint64_t> used1 = used_nodes(reference);
  std::vector<Point<D>> points;
  if (!used1.empty()) {
    if (reference.space_dimension() != D) stop_column_mismatch(reference.space_dimension(), D);
    const mesh::Coords c1 = reference.coords_view();
    points.reserve(used1.size());
    for (const std::uint64_t n : used1) points.push_back(point_of<D>(c1, n));
  }
  const SortedPoints<D> sorted(points);

  std::vector<std::uint64_t> ids(mesh2.num_nodes());
  mesh::parallel_for(ids.size(), [&](std::size_t j) { ids[j] = n1 + j; });
  const mesh::Coords c2 = mesh2.coords_view();
  const std::vector<double> steps = shortest_steps<D>(mesh2);
  // Each node looks for its partner on its own, so the lookups run over the pool.
  const std::vector<std::uint64_t> used2 = used_nodes(mesh2);
  mesh::parallel_for(used2.size(), [&](std::size_t k) {
    const std::uint64_t j = used2[k];
    if (!std::isfinite(steps[j])) return;  // no size to measure a distance by
    const Point<D> p = point_of<D>(c2, j);
    const auto partner = closest_within<D>(sorted, points, p, merge_distance(std::sqrt(steps[j]), geometry::Frame<D>(p).magnitude()));
    if (partner) ids[j] = used1[*partner];
  });
  return ids;
}

void renumber(std::span<std::uint64_t> nodes, const std::vector<std::uint64_t>& ids) {
  mesh::parallel_for(nodes.size(), [&](std::size_t k) {
    std::uint64_t& n = nodes[k];
    if (n == mesh::kFaceSeparator) return;
    mesh::check_index(n, ids.size(), "node");
    n = ids[n];
  });
}

}  // namespace

double merge_distance(double step, double magnitude) {
  return std::max(geometry::kMergeFraction * step,
                  std::min(geometry::kMergeCoincidences * geometry::coincidence_at(magnitude), geometry::half_edge(step)));
}

namespace {

// For every node of mesh2, its id in the merged numbering.
std::vector<std::uint64_t> ids_on_reference(const mesh::UMeshBase& mesh2, const mesh::UMeshView& reference) {
  std::vector<std::uint64_t> ids;
  switch (mesh2.space_dimension()) {
    case 1: ids = merged_ids<1>(mesh2, reference); break;
    case 2: ids = merged_ids<2>(mesh2, reference); break;
    case 3: ids = merged_ids<3>(mesh2, reference); break;
    default: stop("Could not snap the mesh because of its dimension.");
  }
  if (reference.space_dimension() != mesh2.space_dimension()) {
    stop_column_mismatch(reference.space_dimension(), mesh2.space_dimension());
  }
  return ids;
}

// Mesh2 renumbered by `ids`, after the reference's coordinates.
mesh::UMeshBase renumbered_after(mesh::UMeshBase mesh2, const mesh::UMeshView& reference,
                                 const std::vector<std::uint64_t>& ids) {

  // Both coordinate arrays go straight into one buffer sized for them.
  const std::size_t rows = reference.num_nodes() + mesh2.num_nodes();
  mesh::ArrayBuffer<double> xy;
  mesh::reserve_buffer(xy, reference.coords.size() + mesh2.coords.size());
  reference.coords.for_each([&](double v) { xy.push_back(v); });
  mesh2.coords.for_each([&](double v) { xy.push_back(v); });
  mesh::UMeshBase merged(mesh::ArrayF64(mesh::Shape{rows, mesh2.space_dimension()}, std::move(xy)),
                         std::move(mesh2.element_blocks));
  for (auto& [type, block] : merged.element_blocks) {
    auto& conn = block.connectivity;
    renumber(conn.is_regular() ? conn.regular_mut().values_mut() : conn.poly_mut().data.values_mut(), ids);
  }
  return merged;
}

}  // namespace

mesh::UMeshBase merge_on_reference_coords(mesh::UMeshBase mesh2, const mesh::UMeshView& reference) {
  const std::vector<std::uint64_t> ids = ids_on_reference(mesh2, reference);
  return renumbered_after(std::move(mesh2), reference, ids);
}

MergedApart merge_on_reference_apart(mesh::UMeshBase mesh2, const mesh::UMeshView& reference) {
  std::vector<std::uint64_t> ids = ids_on_reference(mesh2, reference);
  const std::uint64_t n1 = reference.num_nodes();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> one_point;
  // Nodes merged onto a reference node that a smaller one took already keep their own numbers.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;  // (reference node, mesh2 node)
  for (std::uint64_t j = 0; j < ids.size(); ++j) {
    if (ids[j] < n1) taken.push_back({ids[j], j});
  }
  std::sort(taken.begin(), taken.end());
  for (std::size_t k = 1; k < taken.size(); ++k) {
    if (taken[k].first != taken[k - 1].first) continue;
    const std::uint64_t j = taken[k].second;
    ids[j] = n1 + j;
    one_point.push_back({n1 + j, taken[k].first});
  }
  std::sort(one_point.begin(), one_point.end());
  return {renumbered_after(std::move(mesh2), reference, ids), std::move(one_point)};
}

}  // namespace velkran::modify
