#include "tools/spatial_index.h"

#include <cmath>
#include <limits>

#include "mesh/connectivity.h"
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

template <int D>
ElementBbox<D> element_box(const mesh::Element& e) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::array<double, D> lo, hi;
  lo.fill(kInf);
  hi.fill(-kInf);
  for (const std::uint64_t n : e.nodes) {
    if (D == 3 && n == mesh::kFaceSeparator) continue;
    const auto c = e.coords.node(n);
    for (int a = 0; a < D; ++a) {
      // A NaN coordinate fails both comparisons and leaves the bound as it was.
      if (c[a] < lo[a]) lo[a] = c[a];
      if (c[a] > hi[a]) hi[a] = c[a];
    }
  }
  ElementBbox<D> out;
  for (int a = 0; a < D; ++a) {
    out.box.lo[a] = round_down(lo[a]);
    out.box.hi[a] = round_up(hi[a]);
  }
  out.index = e.index;
  out.type = e.type;
  return out;
}

template <int D>
SpatialIndex<D> build_index(const mesh::UMeshView& mesh) {
  if (mesh.space_dimension() != static_cast<std::size_t>(D)) {
    mesh::stop("A " + std::to_string(D) + "D spatial index needs coordinates with " + std::to_string(D) +
               " columns, got " + std::to_string(mesh.space_dimension()));
  }
  SpatialIndex<D> out;
  out.boxes = mesh.par_elements<ElementBbox<D>>([](const mesh::Element& e) { return element_box<D>(e); });
  if (out.boxes.empty()) return out;
  std::vector<Box<D>> plain(out.boxes.size());
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = out.boxes[i].box;
  out.hierarchy = Bvh<D>(plain);
  const auto leaf = out.hierarchy.leaf_of_items();
  for (std::size_t i = 0; i < leaf.size(); ++i) out.boxes[i].node = leaf[i];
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
