#include "modify/merge_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "modify/point_grid.h"

namespace velkran::modify {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Groups in no particular order, each with the seed that started it.
struct Groups {
  std::vector<std::uint64_t> nodes;  // rows concatenated, each ascending
  std::vector<std::uint64_t> ends;
  std::vector<std::uint32_t> seeds;
};

template <std::size_t D>
bool same_point(const double* a, const double* b) {
  for (std::size_t c = 0; c < D; ++c) {
    if (!(a[c] == b[c])) return false;
  }
  return true;
}

// The sweep's test of a later node against its seed: x at most eps beyond the seed's, squared
// distance at most eps * eps.
template <std::size_t D>
bool joins(const double* seed, const double* p, double eps, double eps2) {
  if (std::fabs(p[0] - seed[0]) > eps) return false;
  double d = 0.0;
  for (std::size_t c = 0; c < D; ++c) {
    const double t = seed[c] - p[c];
    d = d + t * t;
  }
  return d <= eps2;
}

template <std::size_t D>
bool comes_before(const double* xyz, std::uint32_t a, std::uint32_t b) {
  const double* pa = xyz + static_cast<std::size_t>(a) * D;
  const double* pb = xyz + static_cast<std::size_t>(b) * D;
  for (std::size_t c = 0; c < D; ++c) {
    if (pa[c] < pb[c]) return true;
    if (pb[c] < pa[c]) return false;
  }
  return a < b;
}

// The groups of the sweep, found without it. Nodes with equal coordinates always share their
// fate (whatever reaches one reaches all), so they are gathered first under the smallest of
// their ids, their root. Only roots with another root within eps depend on the order of the
// sweep; those few are sorted in point order and swept through the grid, every other root with
// copies is a group of its own.
template <std::size_t D>
Groups find_groups(const mesh::UMeshView& mesh, double eps) {
  const auto used = used_node_ids(mesh);
  Groups out;
  if (!(eps >= 0.0) || used.size() < 2) return out;
  const double* xyz = mesh.coords.values().data();
  const auto at = [&](std::uint32_t id) { return xyz + static_cast<std::size_t>(id) * D; };
  std::vector<std::uint32_t> points;
  points.reserve(used.size());
  for (const auto id : used) {
    if (is_finite_point<D>(at(id))) points.push_back(id);
  }
  const double eps2 = eps * eps;
  const PointGrid<D> grid(xyz, points, eps);

  enum : std::uint8_t { kHasCopies = 1, kNear = 2, kTaken = 4 };
  std::vector<std::uint8_t> state(mesh.num_nodes(), 0);
  std::vector<std::uint32_t> roots;
  for (const auto a : points) {
    const double* pa = at(a);
    std::uint32_t root = a;
    // A bucket lists ascending ids: the first equal point met is the smallest one.
    grid.visit_cell(pa, [&](std::uint32_t b) {
      if (b >= a) return true;
      if (!same_point<D>(at(b), pa)) return false;
      root = b;
      return true;
    });
    if (root == a) {
      roots.push_back(a);
    } else {
      state[root] |= kHasCopies;
    }
  }
  // The copies of a root, itself included, ascending.
  const auto append_copies = [&](std::uint32_t r, std::vector<std::uint64_t>& row) {
    if (!(state[r] & kHasCopies)) {
      row.push_back(r);
      return;
    }
    const double* pr = at(r);
    grid.visit_cell(pr, [&](std::uint32_t b) {
      if (b >= r && same_point<D>(at(b), pr)) row.push_back(b);
      return false;
    });
  };

  std::optional<PointGrid<D>> root_grid;
  if (roots.size() != points.size()) root_grid.emplace(xyz, roots, eps);
  const PointGrid<D>& near_grid = root_grid ? *root_grid : grid;
  std::vector<std::uint32_t> seeds;
  for (const auto a : roots) {
    const double* pa = at(a);
    bool near = false;
    near_grid.visit_near(pa, [&](std::uint32_t b) {
      near = b != a && joins<D>(pa, at(b), eps, eps2);
      return near;
    });
    if (near) {
      state[a] |= kNear;
      seeds.push_back(a);
    }
  }
  std::sort(seeds.begin(), seeds.end(), [&](std::uint32_t a, std::uint32_t b) { return comes_before<D>(xyz, a, b); });

  std::vector<std::uint64_t> row;
  const auto emit = [&](std::uint32_t seed) {
    out.nodes.insert(out.nodes.end(), row.begin(), row.end());
    out.ends.push_back(out.nodes.size());
    out.seeds.push_back(seed);
  };
  // Every root before a seed in point order is taken by then, so "not taken" means "later".
  for (const auto s : seeds) {
    if (state[s] & kTaken) continue;
    state[s] |= kTaken;
    row.clear();
    append_copies(s, row);
    const double* ps = at(s);
    near_grid.visit_near(ps, [&](std::uint32_t b) {
      if (!(state[b] & kTaken) && joins<D>(ps, at(b), eps, eps2)) {
        state[b] |= kTaken;
        append_copies(b, row);
      }
      return false;
    });
    if (row.size() < 2) continue;
    std::sort(row.begin(), row.end());
    emit(s);
  }
  for (const auto r : roots) {
    if ((state[r] & kHasCopies) && !(state[r] & kNear)) {
      row.clear();
      append_copies(r, row);
      emit(r);
    }
  }
  return out;
}

template <std::size_t D>
Groups find_groups_checked(const mesh::UMeshView& mesh, double eps) {
  if (mesh.space_dimension() != D) mesh::stop("Could not find duplicates because of invalid dimension.");
  return find_groups<D>(mesh, eps);
}

// Rewrites the node numbers of one connectivity array through `rep`, copying the array first
// only when some entry changes.
void renumber(mesh::ArrayU64& nodes, const std::vector<std::uint32_t>& rep) {
  const auto changes = [&](std::uint64_t n) { return n < rep.size() && rep[n] != kNone && rep[n] != n; };
  const auto values = nodes.values();
  const auto first = std::find_if(values.begin(), values.end(), changes);
  if (first == values.end()) return;
  const auto from = static_cast<std::size_t>(first - values.begin());
  const auto out = nodes.values_mut();
  for (std::size_t i = from; i < out.size(); ++i) {
    if (changes(out[i])) out[i] = rep[out[i]];
  }
}

}  // namespace

template <std::size_t D>
mesh::IndirectIndex duplicates_dim_n(const mesh::UMeshView& mesh, double eps) {
  const auto groups = find_groups_checked<D>(mesh, eps);
  const double* xyz = mesh.coords.values().data();
  std::vector<std::size_t> order(groups.seeds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return comes_before<D>(xyz, groups.seeds[a], groups.seeds[b]);
  });
  mesh::IndirectIndex out;
  for (const auto g : order) {
    const std::size_t begin = g == 0 ? 0 : groups.ends[g - 1];
    out.push(std::span(groups.nodes).subspan(begin, groups.ends[g] - begin));
  }
  return out;
}

template mesh::IndirectIndex duplicates_dim_n<1>(const mesh::UMeshView&, double);
template mesh::IndirectIndex duplicates_dim_n<2>(const mesh::UMeshView&, double);
template mesh::IndirectIndex duplicates_dim_n<3>(const mesh::UMeshView&, double);

void merge_nodes(mesh::UMeshBase& mesh, double eps) {
  Groups groups;
  switch (mesh.space_dimension()) {
    case 1: groups = find_groups_checked<1>(mesh, eps); break;
    case 2: groups = find_groups_checked<2>(mesh, eps); break;
    case 3: groups = find_groups_checked<3>(mesh, eps); break;
    default: mesh::stop("Could not find duplicates because of invalid dimension.");
  }
  if (groups.seeds.empty()) return;
  // Every member maps to the first (smallest) node of its group.
  std::vector<std::uint32_t> rep(mesh.num_nodes(), kNone);
  std::size_t begin = 0;
  for (const auto end : groups.ends) {
    const auto first = static_cast<std::uint32_t>(groups.nodes[begin]);
    for (std::size_t i = begin; i < end; ++i) rep[groups.nodes[i]] = first;
    begin = end;
  }
  for (auto& [t, block] : mesh.element_blocks) {
    if (block.connectivity.is_regular()) {
      renumber(block.connectivity.regular_mut(), rep);
    } else {
      renumber(block.connectivity.poly_mut().data, rep);
    }
  }
}

}  // namespace velkran::modify
