/*
 * Integrates a field by looking up the block of each of its element types. It then passes the
 * values and block lengths to integrate_blocks, with a callback that measures one range of
 * elements of block b at a time.
 */
#include "fields/integral.h"

#include <string>
#include <vector>

#include "tools/measure.h"

namespace velkran::fields {

ReduceVal integral(const mesh::UMeshView& mesh, const mesh::ArraysByType& arrays) {
  std::vector<const mesh::ElementBlockBase*> blocks;
  std::vector<mesh::ArrayF64> values;
  std::vector<std::size_t> lengths;
  for (const auto& [t, a] : arrays) {
    const mesh::ElementBlockBase* block = mesh.block(t);
    // Stops before anything is summed when a type has no block.
    if (block == nullptr) mesh::stop("the mesh has no " + std::string(mesh::name(t)) + " block to integrate over");
    blocks.push_back(block);
    values.push_back(a);
    lengths.push_back(block->len());
  }
  // Index b counts entries in the iteration order of `arrays`, the same order used to fill blocks,
  // values and lengths.
  return integrate_blocks(values, lengths, [&](std::size_t b, std::size_t begin, std::size_t end, std::span<double> out) {
    tools::measure::measure_range(mesh, *blocks[b], begin, end, out);
  });
}

}  // namespace velkran::fields
