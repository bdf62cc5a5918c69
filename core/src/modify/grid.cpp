/*
 * Builds the node coordinates and connectivity of a structured grid from the builder's axes.
 * compute_coords, compute_connectivity and build each start with counts_of, so the checks run
 * before any array is allocated. build then puts the connectivity into a single regular block
 * whose element type matches the axis count.
 */
#include "modify/grid.h"

#include <array>
#include <string>

namespace velkran::modify {

namespace {

struct Counts {
  std::size_t axes;
  std::array<std::size_t, 3> n;  // nodes along each axis, 1 past the last axis
  std::size_t nodes;
  std::size_t cells;
};

// The sizes of the grid, checked (emptiness, overflow) before any array is made.
Counts counts_of(const std::vector<std::vector<double>>& axes) {
  if (axes.empty() || axes.size() > 3) mesh::stop("Cannot create coordinates for more than 3 axes");
  Counts c{axes.size(), {1, 1, 1}, 1, 1};
  mesh::Shape nodes, cells;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    if (axes[a].empty()) {
      mesh::stop("Cannot build a regular mesh: axis " + std::to_string(a) + " has no value (every axis needs at least one)");
    }
    c.n[a] = axes[a].size();
    nodes.push_back(c.n[a]);
    // An axis with one value contributes zero cells, so the product is zero: axes of 3 and 1
    // values give 2 × 0 = 0 cells.
    cells.push_back(c.n[a] - 1);
  }
  c.nodes = mesh::shape_size(nodes);
  c.cells = mesh::shape_size(cells);
  // Appending the row width makes shape_size count every entry (nodes × axes, cells × 2^axes) for
  // the comparison with the largest vector size.
  nodes.push_back(c.axes);
  cells.push_back(std::size_t{1} << c.axes);
  if (mesh::shape_size(nodes) > std::vector<double>().max_size() ||
      mesh::shape_size(cells) > std::vector<std::uint64_t>().max_size()) {
    mesh::stop("Cannot build a regular mesh of " + std::to_string(c.nodes) + " nodes: its arrays exceed the largest allocation");
  }
  return c;
}

}  // namespace

void RegularUMeshBuilder::add_axis(std::vector<double> axis) {
  if (axes_.size() == 3) mesh::stop("Cannot add more than three axes to a regular mesh builder");
  axes_.push_back(std::move(axis));
}

mesh::ArrayF64 RegularUMeshBuilder::compute_coords() const {
  const Counts c = counts_of(axes_);
  mesh::ArrayBuffer<double> values;
  values.reserve(c.nodes * c.axes);
  // The first axis is innermost, so it runs fastest. Absent axes keep n = 1, so their loops run
  // once.
  for (std::size_t k = 0; k < c.n[2]; ++k) {
    for (std::size_t j = 0; j < c.n[1]; ++j) {
      for (std::size_t i = 0; i < c.n[0]; ++i) {
        values.push_back(axes_[0][i]);
        if (c.axes > 1) values.push_back(axes_[1][j]);
        if (c.axes > 2) values.push_back(axes_[2][k]);
      }
    }
  }
  return mesh::ArrayF64(mesh::Shape{c.nodes, c.axes}, std::move(values));
}

mesh::ArrayU64 RegularUMeshBuilder::compute_connectivity() const {
  const Counts c = counts_of(axes_);
  const std::size_t width = std::size_t{1} << c.axes;
  const std::size_t nx = c.n[0], ny = c.n[1];
  const std::size_t layer = nx * ny;
  mesh::ArrayBuffer<std::uint64_t> values;
  values.reserve(c.cells * width);
  const std::size_t cx = nx - 1;
  // In 1D, cy is set to 1 to avoid dividing by ny - 1 = 0. When nx or ny is 1, cells is 0 and this
  // loop never divides.
  const std::size_t cy = c.axes > 1 ? ny - 1 : 1;
  for (std::size_t cell = 0; cell < c.cells; ++cell) {
    const std::size_t i = cell % cx;
    const std::size_t j = (cell / cx) % cy;
    const std::size_t k = cell / (cx * cy);
    // For nx = ny = 3, cell 3 gives i = 1, j = 1, k = 0, so b = 4 and the quad is 4, 5, 8, 7.
    const std::uint64_t b = i + nx * j + layer * k;
    if (c.axes == 1) {
      values.insert(values.end(), {b, b + 1});
      continue;
    }
    values.insert(values.end(), {b, b + 1, b + 1 + nx, b + nx});
    if (c.axes == 3) values.insert(values.end(), {b + layer, b + 1 + layer, b + 1 + nx + layer, b + nx + layer});
  }
  return mesh::ArrayU64(mesh::Shape{c.cells, width}, std::move(values));
}

mesh::UMeshBase RegularUMeshBuilder::build() && {
  const Counts c = counts_of(axes_);
  const auto type = c.axes == 1 ? mesh::ElementType::SEG2 : c.axes == 2 ? mesh::ElementType::QUAD4 : mesh::ElementType::HEX8;
  auto coords = compute_coords();
  auto connectivity = compute_connectivity();
  mesh::BlockMap blocks;
  blocks.emplace(type, mesh::ElementBlockBase::new_regular(type, std::move(connectivity)));
  return mesh::UMeshBase(std::move(coords), std::move(blocks));
}

}  // namespace velkran::modify
