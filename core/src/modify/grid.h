// RegularUMeshBuilder: a structured Cartesian mesh from one, two or three axes of node
// coordinates: a chain of SEG2 on a line, a grid of QUAD4 in the plane, a block of HEX8 in space.
//
//   RegularUMeshBuilder builder;      no axes yet
//   builder.add_axis({0, 1, 2});      the next axis (x, then y, then z), values taken as given
//   std::move(builder).build();       the mesh
//
// Node (i, j, k) has id i + nx j + nx ny k (first axis fastest) and the coordinates
// (x_i[, y_j[, z_k]]), so the space dimension is the number of axes. Cell (i, j, k) sits at
// i + (nx - 1) j + (nx - 1)(ny - 1) k of the one block; with b its lowest node and L = nx ny:
//   SEG2  b, b + 1
//   QUAD4 b, b + 1, b + 1 + nx, b + nx                    (counter-clockwise for rising axes)
//   HEX8  the QUAD4 row at z_k, then the same row plus L  (lower face, then upper face)
// Every family number is 0; no fields, no groups. An axis of one value gives no cells along it.
#pragma once

#include <vector>

#include "mesh/umesh.h"

namespace velkran::modify {

class RegularUMeshBuilder {
 public:
  // A fourth axis stops with "Cannot add more than three axes to a regular mesh builder".
  void add_axis(std::vector<double> axis);
  // Stops with "Cannot create coordinates for more than 3 axes" without axes, and when an axis
  // has no value (a grid needs at least one node along every axis).
  mesh::UMeshBase build() &&;

  // The coordinate array: node count rows, one column per axis.
  mesh::ArrayF64 compute_coords() const;
  // The connectivity array: cell count rows of 2, 4 or 8 nodes.
  mesh::ArrayU64 compute_connectivity() const;

 private:
  std::vector<std::vector<double>> axes_;
};

}  // namespace velkran::modify
