#include "tools/spatial_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mesh/connectivity.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"

namespace velkran::tools {

namespace {

float round_down(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

float round_up(double v) {
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// An element's box in double precision, before it is moved to the origin and rounded.
template <int D>
struct ExactBox {
  std::array<double, D> lo, hi;
  std::uint64_t index;
  mesh::ElementType type;
};

template <int D>
ExactBox<D> exact_box(const mesh::Element& e) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  ExactBox<D> out{{}, {}, e.index, e.type};
  out.lo.fill(kInf);
  out.hi.fill(-kInf);
  for (const std::uint64_t n : e.nodes) {
    if (D == 3 && n == mesh::kFaceSeparator) continue;
    const auto c = e.coords.node(n);
    for (int a = 0; a < D; ++a) {
      // A NaN coordinate fails both comparisons and leaves the bound as it was.
      if (c[a] < out.lo[a]) out.lo[a] = c[a];
      if (c[a] > out.hi[a]) out.hi[a] = c[a];
    }
  }
  return out;
}

// The lowest finite lower bound of the boxes on each axis (0 where there is none).
template <int D>
std::array<double, D> lowest_corner(const std::vector<ExactBox<D>>& exact) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, D>> lows(mesh::chunk_count(exact.size(), mesh::kMinChunk));
  mesh::parallel_chunks(exact.size(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::array<double, D> low;
    low.fill(kInf);
    for (std::size_t i = b; i < e; ++i) {
      for (int a = 0; a < D; ++a) {
        if (exact[i].lo[a] < low[a] && std::isfinite(exact[i].lo[a])) low[a] = exact[i].lo[a];
      }
    }
    lows[c] = low;
  });
  std::array<double, D> out;
  out.fill(kInf);
  for (const auto& low : lows) {
    for (int a = 0; a < D; ++a) out[a] = std::min(out[a], low[a]);
  }
  for (int a = 0; a < D; ++a) {
    if (out[a] == kInf) out[a] = 0.0;
  }
  return out;
}

// A box stays in single precision when rounding it there moves no bound by more than 2^-8 of its
// size: its distance from the origin is at most 2^15 times its size (a float spacing is at most
// 2^-23 of the distance), its size at least 2^-141 (the spacing of the smallest floats is
// 2^-149), and it lies within 2^127 of the origin (outward rounding stays finite).
constexpr double kSingleReach = 0x1p15;
constexpr double kSingleSmallest = 0x1p-141;
constexpr double kSingleLargest = 0x1p127;

template <int D>
bool single_holds(const ExactBox<D>& b, const std::array<double, D>& origin) {
  double size = 0.0, reach = 0.0;
  for (int a = 0; a < D; ++a) {
    // An infinite or empty bound makes the reach infinite, or leaves no size: such a box stays
    // in double, where it is as it is.
    size = std::max(size, b.hi[a] - b.lo[a]);
    reach = std::max({reach, std::abs(b.lo[a] - origin[a]), std::abs(b.hi[a] - origin[a])});
  }
  return size >= kSingleSmallest && reach <= kSingleLargest && reach <= kSingleReach * size;
}

template <int D>
SpatialIndex<D> build_index(const mesh::UMeshView& mesh) {
  if (mesh.space_dimension() != static_cast<std::size_t>(D)) {
    mesh::stop("A " + std::to_string(D) + "D spatial index needs coordinates with " + std::to_string(D) +
               " columns, got " + std::to_string(mesh.space_dimension()));
  }
  SpatialIndex<D> out;
  const auto exact = mesh.par_elements<ExactBox<D>>([](const mesh::Element& e) { return exact_box<D>(e); });
  if (exact.empty()) return out;
  out.origin = lowest_corner<D>(exact);
  out.boxes.resize(exact.size());
  std::vector<char> single(exact.size());
  mesh::parallel_for(exact.size(), [&](std::size_t i) {
    ElementBbox<D>& box = out.boxes[i];
    for (int a = 0; a < D; ++a) {
      box.box.lo[a] = round_down(exact[i].lo[a] - out.origin[a]);
      box.box.hi[a] = round_up(exact[i].hi[a] - out.origin[a]);
    }
    box.index = exact[i].index;
    box.type = exact[i].type;
    single[i] = single_holds<D>(exact[i], out.origin);
  });
  std::vector<Box<D>> plain;
  std::vector<Box<D, double>> wide;
  std::vector<std::uint32_t> plain_ids, wide_ids;
  if (std::find(single.begin(), single.end(), 0) == single.end()) {
    // The common case, a mesh as compact as its cells: one hierarchy, items numbered as the boxes.
    plain.resize(out.boxes.size());
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = out.boxes[i].box;
  } else {
    check_bvh_size(exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
      const auto id = static_cast<std::uint32_t>(i);
      if (single[i]) {
        plain.push_back(out.boxes[i].box);
        plain_ids.push_back(id);
      } else {
        wide.push_back({exact[i].lo, exact[i].hi});
        wide_ids.push_back(id);
      }
    }
  }
  out.hierarchy = Bvh<D>(plain, plain_ids);
  out.double_hierarchy = Bvh<D, double>(wide, wide_ids);
  const std::size_t single_nodes = out.hierarchy.num_nodes();
  out.hierarchy.for_each_leaf_item([&](std::uint32_t item, std::uint32_t leaf) { out.boxes[item].node = leaf; });
  out.double_hierarchy.for_each_leaf_item(
      [&](std::uint32_t item, std::uint32_t leaf) { out.boxes[item].node = single_nodes + leaf; });
  return out;
}

}  // namespace

template <int D>
mesh::ElementIds SpatialIndex<D>::in_bounds(const Point& lo, const Point& hi) const {
  mesh::ElementIds out;
  for_each_in_bounds(lo, hi, [&](const ElementBbox<D>& b) { out.ids[b.type].push_back(b.index); });
  return out;
}

template <int D>
mesh::ElementIds SpatialIndex<D>::intersects(const Point& p) const {
  mesh::ElementIds out;
  for_each_containing(p, [&](const ElementBbox<D>& b) { out.ids[b.type].push_back(b.index); });
  return out;
}

template class SpatialIndex<2>;
template class SpatialIndex<3>;

SpatialIndex2 bvh2(const mesh::UMeshView& mesh) { return build_index<2>(mesh); }
SpatialIndex3 bvh3(const mesh::UMeshView& mesh) { return build_index<3>(mesh); }

}  // namespace velkran::tools
