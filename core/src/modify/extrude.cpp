#include "modify/extrude.h"

#include <algorithm>
#include <string>
#include <variant>

#include "modify/extrude_curvilinear.h"

namespace velkran::modify {

namespace {

using mesh::ElementType;

// The input's blocks, copied with families 0 and no fields or groups, on new coordinates.
mesh::UMeshBase copy_on(const mesh::UMeshView& mesh, mesh::ArrayF64 coords) {
  auto out = mesh::UMeshBase::to_shared(mesh);
  out.coords = std::move(coords);
  return out;
}

// L layers of the input coordinates, each with one more column; set_layer(l, row) fills row
// (d + 1 values, the input's first) of layer l.
template <class F>
mesh::ArrayF64 layered_coords(const mesh::UMeshView& mesh, std::size_t layers, F&& set_layer) {
  const std::size_t n = mesh.num_nodes();
  const std::size_t d = mesh.space_dimension();
  mesh::ArrayF64 out(mesh::Shape{mesh::shape_size({layers, n}), d + 1});
  const auto src = mesh.coords.values();
  const auto dst = out.values_mut();
  for (std::size_t l = 0; l < layers; ++l) {
    for (std::size_t i = 0; i < n; ++i) {
      double* row = dst.data() + (l * n + i) * (d + 1);
      std::copy_n(src.data() + i * d, d, row);
      set_layer(l, row);
    }
  }
  return out;
}

// Rows of one extruded block: for each element layer l and input element j, row l n + j holds the
// element's nodes shifted to layer l, then shifted to layer l + 1 (in reverse order when asked).
mesh::ArrayU64 extruded_rows(const mesh::ArrayU64& conn, std::uint64_t node_count, std::size_t element_layers,
                             bool reverse_top) {
  const std::size_t n = conn.dim(0);
  const std::size_t k = conn.dim(1);
  mesh::ArrayU64 out(mesh::Shape{mesh::shape_size({n, element_layers}), 2 * k});
  const auto src = conn.values();
  const auto dst = out.values_mut();
  for (std::size_t l = 0; l < element_layers; ++l) {
    const std::uint64_t bottom = l * node_count;
    const std::uint64_t top = (l + 1) * node_count;
    for (std::size_t j = 0; j < n; ++j) {
      const auto nodes = src.subspan(j * k, k);
      std::uint64_t* row = dst.data() + (l * n + j) * 2 * k;
      for (std::size_t c = 0; c < k; ++c) {
        row[c] = nodes[c] + bottom;
        row[k + c] = nodes[reverse_top ? k - 1 - c : c] + top;
      }
    }
  }
  return out;
}

const mesh::ArrayU64& regular_block(const mesh::UMeshView& mesh, ElementType t) {
  auto conn = mesh.regular_connectivity(t);
  if (auto* message = std::get_if<std::string>(&conn)) mesh::stop(*message);
  return *std::get<const mesh::ArrayU64*>(conn);
}

}  // namespace

mesh::ArrayU64 extrude_dup_connectivity(const mesh::UMeshView& mesh, ElementType t, std::size_t element_layers) {
  return extruded_rows(regular_block(mesh, t), mesh.num_nodes(), element_layers, false);
}

mesh::UMeshBase extrude_connectivity(const mesh::UMeshView& mesh, std::size_t element_layers, mesh::ArrayF64 coords) {
  mesh::UMeshBase out(std::move(coords));
  for (const auto& [t, b] : mesh.element_blocks) {
    ElementType extruded;
    mesh::ArrayU64 rows;
    switch (t) {
      case ElementType::VERTEX:
        extruded = ElementType::SEG2;
        rows = extrude_dup_connectivity(mesh, t, element_layers);
        break;
      case ElementType::SEG2:
        extruded = ElementType::QUAD4;
        rows = extruded_rows(regular_block(mesh, t), mesh.num_nodes(), element_layers, true);
        break;
      case ElementType::QUAD4:
        extruded = ElementType::HEX8;
        rows = extrude_dup_connectivity(mesh, t, element_layers);
        break;
      default:
        mesh::stop("not yet implemented: Extrusion of " + std::string(mesh::name(t)) + " is not implemented yet");
    }
    out.element_blocks.emplace(extruded, mesh::ElementBlockBase::new_regular(extruded, std::move(rows)));
  }
  return out;
}

mesh::UMeshBase extrude(const mesh::UMeshView& mesh, std::span<const double> along) {
  if (along.empty()) return mesh::UMeshBase::to_shared(mesh);
  const std::size_t d = mesh.space_dimension();
  // The value is the layer's absolute new coordinate, not an increment.
  auto coords = layered_coords(mesh, along.size(), [&](std::size_t l, double* row) { row[d] = along[l]; });
  if (along.size() == 1) return copy_on(mesh, std::move(coords));
  return extrude_connectivity(mesh, along.size() - 1, std::move(coords));
}

mesh::UMeshBase extrude_parallel(const mesh::UMeshView& mesh, const mesh::ArrayF64& along) {
  const std::size_t points = along.dim(0);
  const std::size_t k = along.dim(1);
  if (points == 0 || k == 0) return mesh::UMeshBase::to_shared(mesh);
  const std::size_t d = mesh.space_dimension();
  if (k <= d) {
    mesh::stop("index out of bounds: the points have " + std::to_string(k) + " columns but column " + std::to_string(d) +
               " holds the new coordinate");
  }
  // The layer moves by the offset from the first point in the mesh's first one or two columns;
  // the new coordinate is absolute (relative only for a mesh without coordinates, where column
  // 0 is the new one).
  const auto standard = along.to_standard();
  const auto a = standard.values();
  const std::size_t moved = std::min<std::size_t>(d, 2);
  auto coords = layered_coords(mesh, points, [&](std::size_t l, double* row) {
    const double* p = a.data() + l * k;
    row[d] = d == 0 ? p[0] - a[0] : p[d];
    for (std::size_t c = 0; c < moved; ++c) row[c] += p[c] - a[c];
  });
  if (points == 1) return copy_on(mesh, std::move(coords));
  return extrude_connectivity(mesh, points - 1, std::move(coords));
}

mesh::UMeshBase extrude_curv(const mesh::UMeshView& mesh, const mesh::ArrayF64& along) {
  if (along.dim(0) == 0 || along.dim(1) == 0) return mesh::UMeshBase::to_shared(mesh);
  auto coords = extrude_coords_curvilinear(mesh.coords, along);
  return extrude_connectivity(mesh, along.dim(0) - 1, std::move(coords));
}

}  // namespace velkran::modify
