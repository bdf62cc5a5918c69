// Unit normals of hypersurface elements: segments in a plane, surface elements in space.
//
//   normals::normals(mesh, dim)              -> {element type: n x c array}, c = 3 in space, else 2
//   normals::normal_component(mesh, dim, k)  -> {element type: [component k of each normal]}
//
// `dim` must be the space dimension minus one; both checks come before any block is visited. In
// a plane the normal of an element is its first segment turned a quarter turn counter-clockwise;
// in space it is the Newell normal of all its points. Degenerate elements give zero normals.
// Runs in parallel; results do not depend on the pool.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "mesh/umesh.h"

namespace velkran::tools::normals {

using NormalMap = std::map<mesh::ElementType, mesh::ArrayF64>;

// Returns dim after checking that it is the hypersurface dimension of a space of `space_dim`
// coordinates; stops otherwise.
mesh::Dimension target_normal_dim(std::uint64_t space_dim, mesh::Dimension dim);

// The unit normal of one element, three components (z = 0 in a plane). Stops unless the space
// has two or three dimensions.
std::array<double, 3> surface_normal(const mesh::Element& e, std::uint64_t space_dim);

NormalMap normals(const mesh::UMeshView& mesh, mesh::Dimension dim);
// Component k (0, 1 or 2) of every normal; a k above 2 stops at the first element.
NormalMap normal_component(const mesh::UMeshView& mesh, mesh::Dimension dim, std::uint64_t component);

}  // namespace velkran::tools::normals
