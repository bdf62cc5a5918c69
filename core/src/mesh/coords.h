// Coords: a read-only view of a mesh's node coordinates (one row per node, one column per
// space coordinate) for the per-element loops. Node numbers come from connectivity that may have
// been handed in from outside, so every lookup checks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mesh/ndarray.h"

namespace velkran::mesh {

class Coords {
 public:
  Coords() = default;
  // The array must be two-dimensional and in standard layout (the mesh keeps it so).
  explicit Coords(const ArrayF64& coords) {
    if (coords.ndim() != 2) stop("coordinates must have two axes");
    const auto v = coords.values();
    data_ = v.data();
    nodes_ = coords.dim(0);
    dim_ = coords.dim(1);
  }
  std::size_t num_nodes() const { return nodes_; }
  std::size_t space_dim() const { return dim_; }
  // The coordinates of one node; stops on a node number outside the array.
  std::span<const double> node(std::uint64_t n) const {
    if (n >= nodes_) {
      stop("node " + std::to_string(n) + " is out of range: the mesh has " + std::to_string(nodes_) +
           " nodes");
    }
    return {data_ + n * dim_, dim_};
  }
  double at(std::uint64_t n, std::size_t axis) const { return node(n)[axis]; }

 private:
  const double* data_ = nullptr;
  std::size_t nodes_ = 0;
  std::size_t dim_ = 0;
};

}  // namespace velkran::mesh
