// The loop shape of the mesh-wide geometry: the blocks whose element type has a given dimension,
// in element-type order, processed in parallel, one result per block collected into an ordered
// map. Inside a block the per-element work runs in parallel chunks through `per_element`; every
// value lands in its own slot, so the results do not depend on the pool size.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "mesh/parallel.h"
#include "mesh/umesh.h"

namespace velkran::tools {

// result[t] = f(block of t) for every block of dimension `dim`; blocks of other dimensions are
// absent, an empty block of that dimension is present.
template <class R, class F>
std::map<mesh::ElementType, R> map_blocks_of_dim(const mesh::UMeshView& mesh, mesh::Dimension dim, F&& f) {
  std::vector<std::pair<mesh::ElementType, const mesh::ElementBlockBase*>> blocks;
  for (const auto& [t, b] : mesh.element_blocks) {
    if (mesh::dimension(t) == dim) blocks.emplace_back(t, &b);
  }
  auto results = mesh::parallel_map<R>(blocks.size(), [&](std::size_t k) { return f(*blocks[k].second); }, 1);
  std::map<mesh::ElementType, R> out;
  for (std::size_t k = 0; k < blocks.size(); ++k) out.emplace(blocks[k].first, std::move(results[k]));
  return out;
}

// Calls f(i, element i) for every element of the block, in parallel chunks of at least
// `mesh::kMinChunk` elements.
template <class F>
void per_element(const mesh::ElementBlockBase& block, const mesh::Coords& coords, F&& f) {
  mesh::parallel_for(block.len(), [&](std::size_t i) { f(i, block.element(coords, i)); });
}

}  // namespace velkran::tools
