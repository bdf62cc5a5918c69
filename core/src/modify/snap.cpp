/*
 * Moves each used node of a mesh with finite coordinates onto the nearest used, finite reference
 * node that lies strictly within eps. snap dispatches on the mesh's space dimension to snap_dim.
 * snap_dim indexes the reference targets in a PointGrid whose cells are eps wide, searches each
 * node's neighbourhood, and collects every move before writing any of them.
 */
#include "modify/snap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "modify/point_grid.h"

namespace velkran::modify {

namespace {

template <std::size_t D>
void snap_dim(mesh::UMeshBase& mesh, const mesh::UMeshView& reference, double eps) {
  const auto targets = used_node_ids(reference);
  // A reference without used nodes returns here, before the dimension check, so its dimension is
  // never compared.
  if (targets.empty()) return;
  if (reference.space_dimension() != D) {
    mesh::stop("Could not snap the mesh: its nodes have " + std::to_string(D) + " coordinates but those of the reference " +
               std::to_string(reference.space_dimension()));
  }
  const auto nodes = used_node_ids(mesh);
  // The negated comparison also rejects NaN and zero. It comes after the dimension check, so a
  // mismatch stops even when nothing would move.
  if (!(eps > 0.0)) return;
  const double* ref = reference.coords.values().data();
  const PointGrid<D> grid(ref, finite_ids<D>(ref, targets), eps);
  const double eps2 = eps * eps;

  // All targets are found before any row is written: the reference may share this mesh's
  // coordinate array.
  struct Move {
    std::uint32_t node;
    std::array<double, D> to;
  };
  std::vector<Move> moves;
  const double* xyz = mesh.coords.values().data();
  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  for (const auto a : nodes) {
    const double* p = xyz + static_cast<std::size_t>(a) * D;
    if (!is_finite_point<D>(p)) continue;
    // Starting at eps2 with a strict comparison excludes a target at exactly eps: with eps 0.5, a
    // node 0.5 away gives d 0.25, which is not below 0.25.
    double best = eps2;
    std::uint32_t found = kNone;
    grid.visit_near(p, [&](std::uint32_t i) {
      const auto& q = grid[i];
      double d = 0.0;
      for (std::size_t c = 0; c < D; ++c) {
        const double t = p[c] - q.at[c];
        d = d + t * t;
      }
      // The tie rule applies only once a target is found, so an equal distance never admits a node
      // at exactly eps.
      if (d < best || (found != kNone && d == best && before_in_point_order<D>(q.at.data(), q.id, grid[found].at.data(), grid[found].id))) {
        best = d;
        found = i;
      }
      return false;
    });
    if (found != kNone) moves.push_back({a, grid[found].at});
  }
  if (moves.empty()) return;
  const auto out = mesh.coords.values_mut();
  for (const auto& m : moves) std::copy(m.to.begin(), m.to.end(), out.begin() + static_cast<std::ptrdiff_t>(m.node) * D);
}

}  // namespace

void snap(mesh::UMeshBase& mesh, const mesh::UMeshView& reference, double eps) {
  switch (mesh.space_dimension()) {
    case 2: snap_dim<2>(mesh, reference, eps); break;
    case 3: snap_dim<3>(mesh, reference, eps); break;
    default: mesh::stop("Could not snap the mesh because of its dimension.");
  }
}

}  // namespace velkran::modify
