#include "modify/merge_nodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modify/point_grid.h"

namespace velkran::modify {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Groups in no particular order, each with the seed that started it.
struct Groups {
  std::vector<std::uint32_t> nodes;  // rows concatenated, each ascending
  std::vector<std::size_t> ends;
  std::vector<std::uint32_t> seeds;
};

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

// The groups of the sweep, found without it. Nodes with equal coordinates always share their
// fate (whatever reaches one reaches all), so they are gathered first under the smallest of their
// ids, their root. Only roots with another root within eps depend on the order of the sweep;
// those are sorted in point order and swept through the grid, and every other root with copies
// is a group of its own.
template <std::size_t D>
Groups find_groups(const mesh::UMeshView& mesh, double eps) {
  auto nodes = used_node_ids(mesh);
  Groups out;
  if (!(eps >= 0.0) || nodes.size() < 2) return out;
  const double* xyz = mesh.coords.values().data();
  std::erase_if(nodes, [&](std::uint32_t id) { return !is_finite_point<D>(xyz + static_cast<std::size_t>(id) * D); });
  const double eps2 = eps * eps;
  PointGrid<D> grid(xyz, nodes, eps);
  nodes = {};
  const std::uint32_t n = static_cast<std::uint32_t>(grid.size());
  enum : std::uint32_t { kCopy = 1, kHasCopies = 2, kNear = 4, kCrowded = 8, kTaken = 16 };

  // Equal points share a bucket: sorting each bucket by point order (then id) lines them up,
  // the smallest id first. A root with copies gets a cluster: its ids and its copies', ascending.
  std::vector<std::uint32_t> cluster_of(n, kNone);
  std::vector<std::uint32_t> cluster_ids;
  std::vector<std::size_t> cluster_ends;
  std::vector<std::uint32_t> order;
  for (std::size_t b = 0; b < grid.bucket_count(); ++b) {
    const auto [lo, hi] = grid.bucket_range(b);
    if (hi - lo < 2) continue;
    order.resize(hi - lo);
    for (std::uint32_t i = lo; i < hi; ++i) order[i - lo] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      return before_in_point_order<D>(grid[x].at.data(), grid[x].id, grid[y].at.data(), grid[y].id);
    });
    for (std::size_t r = 0; r < order.size();) {
      std::size_t e = r + 1;
      while (e < order.size() && grid[order[e]].at == grid[order[r]].at) ++e;
      if (e - r > 1) {
        grid[order[r]].mark |= kHasCopies;
        cluster_of[order[r]] = static_cast<std::uint32_t>(cluster_ends.size());
        for (std::size_t k = r; k < e; ++k) {
          if (k > r) grid[order[k]].mark |= kCopy;
          cluster_ids.push_back(grid[order[k]].id);
        }
        cluster_ends.push_back(cluster_ids.size());
      }
      r = e;
    }
  }
  const auto append_members = [&](std::uint32_t i, std::vector<std::uint32_t>& row) {
    const auto c = cluster_of[i];
    if (c == kNone) {
      row.push_back(grid[i].id);
      return;
    }
    const std::size_t begin = c == 0 ? 0 : cluster_ends[c - 1];
    row.insert(row.end(), cluster_ids.begin() + static_cast<std::ptrdiff_t>(begin),
               cluster_ids.begin() + static_cast<std::ptrdiff_t>(cluster_ends[c]));
  };

  // Roots with another root within eps. Most such roots have exactly one, which has only them
  // in turn: such an isolated pair is one group whichever of the two the sweep meets first, so
  // only the other roots need the point order.
  std::vector<std::uint32_t> partner(n, kNone);
  for (std::uint32_t a = 0; a < n; ++a) {
    if (grid[a].mark & kCopy) continue;
    const auto& pa = grid[a].at;
    grid.visit_near(pa.data(), [&](std::uint32_t b) {
      if (b == a || b == partner[a] || (grid[b].mark & kCopy) || !joins<D>(pa.data(), grid[b].at.data(), eps, eps2)) {
        return false;
      }
      if (grid[a].mark & kNear) {
        grid[a].mark |= kCrowded;
        return true;
      }
      grid[a].mark |= kNear;
      partner[a] = b;
      return false;
    });
  }
  struct Seed {
    std::array<double, D> at;
    std::uint32_t id;
    std::uint32_t index;
  };
  std::vector<Seed> seeds;
  std::vector<std::uint32_t> pairs;  // the first of each isolated pair
  for (std::uint32_t a = 0; a < n; ++a) {
    const auto m = grid[a].mark;
    if (!(m & kNear)) continue;
    const auto b = partner[a];
    if (!(m & kCrowded) && !(grid[b].mark & kCrowded)) {
      if (a < b) pairs.push_back(a);
      continue;
    }
    seeds.push_back({grid[a].at, grid[a].id, a});
  }
  std::sort(seeds.begin(), seeds.end(), [](const Seed& x, const Seed& y) {
    return before_in_point_order<D>(x.at.data(), x.id, y.at.data(), y.id);
  });

  std::vector<std::uint32_t> row;
  const auto emit = [&](std::uint32_t seed) {
    out.nodes.insert(out.nodes.end(), row.begin(), row.end());
    out.ends.push_back(out.nodes.size());
    out.seeds.push_back(seed);
  };
  // Every root before a seed in point order is taken by then, so "not taken" means "later".
  for (const auto& s : seeds) {
    if (grid[s.index].mark & kTaken) continue;
    grid[s.index].mark |= kTaken;
    row.clear();
    append_members(s.index, row);
    grid.visit_near(s.at.data(), [&](std::uint32_t b) {
      auto& pb = grid[b];
      if (!(pb.mark & (kCopy | kTaken)) && joins<D>(s.at.data(), pb.at.data(), eps, eps2)) {
        pb.mark |= kTaken;
        append_members(b, row);
      }
      return false;
    });
    if (row.size() < 2) continue;
    std::sort(row.begin(), row.end());
    emit(s.id);
  }
  for (const auto a : pairs) {
    const auto b = partner[a];
    row.clear();
    append_members(a, row);
    append_members(b, row);
    std::sort(row.begin(), row.end());
    const bool a_first = before_in_point_order<D>(grid[a].at.data(), grid[a].id, grid[b].at.data(), grid[b].id);
    emit(a_first ? grid[a].id : grid[b].id);
  }
  for (std::uint32_t r = 0; r < n; ++r) {
    if ((grid[r].mark & kHasCopies) && !(grid[r].mark & kNear)) {
      row.clear();
      append_members(r, row);
      emit(grid[r].id);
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
  const auto point = [&](std::uint32_t id) { return xyz + static_cast<std::size_t>(id) * D; };
  std::vector<std::size_t> order(groups.seeds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto sa = groups.seeds[a], sb = groups.seeds[b];
    return before_in_point_order<D>(point(sa), sa, point(sb), sb);
  });
  mesh::ArrayBuffer<std::uint64_t> data, ends;
  data.reserve(groups.nodes.size());
  ends.reserve(order.size());
  for (const auto g : order) {
    const std::size_t begin = g == 0 ? 0 : groups.ends[g - 1];
    data.insert(data.end(), groups.nodes.begin() + static_cast<std::ptrdiff_t>(begin),
                groups.nodes.begin() + static_cast<std::ptrdiff_t>(groups.ends[g]));
    ends.push_back(data.size());
  }
  return mesh::IndirectIndex(mesh::ArrayU64::from_vec(std::move(data)), mesh::ArrayU64::from_vec(std::move(ends)));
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
