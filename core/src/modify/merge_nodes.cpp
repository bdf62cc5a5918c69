#include "modify/merge_nodes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modify/point_grid.h"

namespace velkran::modify {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Chunks of the bucket table and of connectivity entries: long enough to outweigh scheduling.
constexpr std::size_t kBucketChunk = 1024;
constexpr std::size_t kEntryChunk = std::size_t{1} << 14;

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

// Groups found by chunks of nodes, joined in chunk order.
void append(Groups& to, const Groups& from) {
  const std::size_t base = to.nodes.size();
  to.nodes.insert(to.nodes.end(), from.nodes.begin(), from.nodes.end());
  for (const auto end : from.ends) to.ends.push_back(base + end);
  to.seeds.insert(to.seeds.end(), from.seeds.begin(), from.seeds.end());
}

void add_group(Groups& to, std::vector<std::uint32_t>& row, std::uint32_t seed) {
  std::sort(row.begin(), row.end());
  to.nodes.insert(to.nodes.end(), row.begin(), row.end());
  to.ends.push_back(to.nodes.size());
  to.seeds.push_back(seed);
}

// Up to this many other roots within eps of a root are listed; a root with more never forms a
// group on its own terms and goes to the sweep.
constexpr std::size_t kMaxNear = 8;

// The roots within eps of root a, each once (a visit may show a node twice), in `near`; false when
// there are more than kMaxNear.
template <std::size_t D>
bool near_roots(const PointGrid<D>& grid, std::uint32_t a, double eps, double eps2,
                std::array<std::uint32_t, kMaxNear>& near, std::size_t& count) {
  count = 0;
  bool many = false;
  const auto& pa = grid[a].at;
  grid.visit_near(pa.data(), [&](std::uint32_t b) {
    if (b == a || grid[b].mark == 0 || !joins<D>(pa.data(), grid[b].at.data(), eps, eps2)) return false;
    const auto listed = near.begin() + static_cast<std::ptrdiff_t>(count);
    if (std::find(near.begin(), listed, b) != listed) return false;
    if (count == kMaxNear) {
      many = true;
      return true;
    }
    near[count++] = b;
    return false;
  });
  return !many;
}

// The groups of the sweep, found without it, over the pool. Nodes with equal coordinates always
// share their fate (whatever reaches one reaches all), so each such run is gathered under the
// smallest of its ids, its root; only roots matter below. Roots within eps of each other are
// linked, and the sweep never reaches across the parts this divides the roots into, so each part
// can be settled on its own:
//   - a root alone is a group of its copies, if it has any;
//   - a part in which every root lies within eps of every other (a clique: an isolated pair, the
//     copies of a point scattered by rounding) is one group whatever root the sweep meets first,
//     the first of them in point order being its seed;
//   - every other part depends on the order of the sweep: its roots are sorted in point order and
//     swept through the grid, on the calling thread.
// Everything but that last sweep runs in parallel chunks whose results land in their own slots or
// are joined in chunk order, so the groups are the same for every pool size.
template <std::size_t D>
Groups find_groups(const mesh::UMeshView& mesh, double eps) {
  auto nodes = used_node_ids(mesh);
  Groups out;
  if (!(eps >= 0.0) || nodes.size() < 2) return out;
  const double* xyz = mesh.coords.values().data();
  nodes = finite_ids<D>(xyz, nodes);
  const double eps2 = eps * eps;
  PointGrid<D> grid(xyz, nodes, eps);
  nodes = {};
  const std::uint32_t n = static_cast<std::uint32_t>(grid.size());

  // Equal points share a bucket: sorting each bucket by point order (then id) lines them up, the
  // smallest id first. A node's mark is the length of the run a root starts (1 without copies),
  // 0 for a copy, whose root stands just before it.
  mesh::parallel_chunks(grid.bucket_count(), kBucketChunk, [&](std::size_t, std::size_t bb, std::size_t be) {
    for (std::size_t b = bb; b < be; ++b) {
      const auto [lo, hi] = grid.bucket_range(b);
      GridPoint<D>* first = &grid[0] + lo;
      std::sort(first, first + (hi - lo), [](const GridPoint<D>& x, const GridPoint<D>& y) {
        return before_in_point_order<D>(x.at.data(), x.id, y.at.data(), y.id);
      });
      for (std::uint32_t r = lo; r < hi;) {
        std::uint32_t e = r + 1;
        while (e < hi && grid[e].at == grid[r].at) grid[e++].mark = 0;
        grid[r].mark = e - r;
        r = e;
      }
    }
  });
  const auto append_members = [&](std::uint32_t root, std::vector<std::uint32_t>& row) {
    for (std::uint32_t k = root; k < root + grid[root].mark; ++k) row.push_back(grid[k].id);
  };

  // How many other roots lie within eps of each root (kMaxNear + 1: more than kMaxNear), and the
  // first of them found (most near roots have just that one).
  tools::ScratchVector<std::uint8_t> near_count(n);
  tools::ScratchVector<std::uint32_t> partner(n);
  mesh::parallel_for(n, [&](std::size_t i) {
    const auto a = static_cast<std::uint32_t>(i);
    std::array<std::uint32_t, kMaxNear> near;
    std::size_t count = 0;
    const bool listed = grid[a].mark != 0 && near_roots<D>(grid, a, eps, eps2, near, count);
    near_count[a] = static_cast<std::uint8_t>(grid[a].mark == 0 ? 0 : listed ? count : kMaxNear + 1);
    partner[a] = count == 0 ? kNone : near[0];
  });

  struct Seed {
    std::array<double, D> at;
    std::uint32_t id;
    std::uint32_t index;
  };
  struct Piece {
    Groups groups;
    std::vector<Seed> seeds;
  };
  std::vector<Piece> pieces(mesh::chunk_count(n, mesh::kMinChunk));
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    Piece& piece = pieces[c];
    std::vector<std::uint32_t> row;
    std::array<std::uint32_t, kMaxNear> near;
    for (auto a = static_cast<std::uint32_t>(b); a < e; ++a) {
      if (grid[a].mark == 0) continue;
      const std::size_t k = near_count[a];
      if (k == 0) {
        if (grid[a].mark == 1) continue;
        row.clear();
        append_members(a, row);
        add_group(piece.groups, row, grid[a].id);
        continue;
      }
      std::size_t count = 1;
      near[0] = partner[a];
      bool clique = k == 1 || (k <= kMaxNear && near_roots<D>(grid, a, eps, eps2, near, count));
      for (std::size_t x = 0; clique && x < count; ++x) {
        clique = near_count[near[x]] == k;
        for (std::size_t y = x + 1; clique && y < count; ++y) {
          clique = joins<D>(grid[near[x]].at.data(), grid[near[y]].at.data(), eps, eps2);
        }
      }
      if (!clique) {
        piece.seeds.push_back({grid[a].at, grid[a].id, a});
        continue;
      }
      bool leads = true;
      for (std::size_t x = 0; leads && x < count; ++x) {
        const auto& q = grid[near[x]];
        leads = before_in_point_order<D>(grid[a].at.data(), grid[a].id, q.at.data(), q.id);
      }
      if (!leads) continue;
      row.clear();
      append_members(a, row);
      for (std::size_t x = 0; x < count; ++x) append_members(near[x], row);
      add_group(piece.groups, row, grid[a].id);
    }
  });
  std::vector<Seed> seeds;
  for (const Piece& piece : pieces) {
    append(out, piece.groups);
    seeds.insert(seeds.end(), piece.seeds.begin(), piece.seeds.end());
  }
  pieces = {};

  std::sort(seeds.begin(), seeds.end(), [](const Seed& x, const Seed& y) {
    return before_in_point_order<D>(x.at.data(), x.id, y.at.data(), y.id);
  });
  // Every root before a seed in point order is taken by then, so "not taken" means "later".
  std::vector<std::uint8_t> taken(seeds.empty() ? 0 : n, 0);
  std::vector<std::uint32_t> row;
  for (const auto& s : seeds) {
    if (taken[s.index]) continue;
    taken[s.index] = 1;
    row.clear();
    append_members(s.index, row);
    grid.visit_near(s.at.data(), [&](std::uint32_t b) {
      if (grid[b].mark != 0 && !taken[b] && joins<D>(s.at.data(), grid[b].at.data(), eps, eps2)) {
        taken[b] = 1;
        append_members(b, row);
      }
      return false;
    });
    if (row.size() < 2) continue;
    add_group(out, row, s.id);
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
void renumber(mesh::ArrayU64& nodes, const tools::ScratchVector<std::uint32_t>& rep) {
  const auto changes = [&](std::uint64_t n) { return n < rep.size() && rep[n] != kNone && rep[n] != n; };
  const auto values = nodes.values();
  std::atomic<bool> any{false};
  mesh::parallel_chunks(values.size(), kEntryChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    if (!any.load(std::memory_order_relaxed) && std::any_of(values.begin() + b, values.begin() + e, changes)) {
      any.store(true, std::memory_order_relaxed);
    }
  });
  if (!any.load()) return;
  const auto out = nodes.values_mut();
  mesh::parallel_chunks(out.size(), kEntryChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (changes(out[i])) out[i] = rep[out[i]];
    }
  });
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
  // Every member maps to the first (smallest) node of its group; groups share no node.
  tools::ScratchVector<std::uint32_t> rep(mesh.num_nodes());
  mesh::parallel_chunks(rep.size(), kEntryChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    std::fill(rep.begin() + static_cast<std::ptrdiff_t>(b), rep.begin() + static_cast<std::ptrdiff_t>(e), kNone);
  });
  mesh::parallel_for(groups.ends.size(), [&](std::size_t g) {
    const std::size_t begin = g == 0 ? 0 : groups.ends[g - 1];
    for (std::size_t i = begin; i < groups.ends[g]; ++i) rep[groups.nodes[i]] = groups.nodes[begin];
  });
  for (auto& [t, block] : mesh.element_blocks) {
    if (block.connectivity.is_regular()) {
      renumber(block.connectivity.regular_mut(), rep);
    } else {
      renumber(block.connectivity.poly_mut().data, rep);
    }
  }
}

}  // namespace velkran::modify
