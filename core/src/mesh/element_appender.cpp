/*
 * Collects elements per element type into growable buffers and turns them into mesh blocks, either
 * from one appender, from several appenders joined in part order, or from buffers that ElementSink
 * filled in parallel. Each type's buffer holds node numbers back to back, and poly types also keep
 * the end position of every element. finish and join consume the buffers by moving them, so an
 * appender or ChunkedBlocks is spent once it has been finished.
 */
#include "mesh/element_appender.h"

#include <string>

namespace velkran::mesh {

// Regular types split the flat data into rows of the type's node count, so 6 values for TRI3 give
// a 2 x 3 array and `ends` is ignored; poly types keep the data and the end positions as an
// indirect index.
ElementBlockBase block_from_buffers(ElementType t, ArrayBuffer<std::uint64_t>&& data, ArrayBuffer<std::uint64_t>&& ends) {
  if (const auto n = num_nodes(t)) {
    const std::size_t rows = data.size() / *n;
    return ElementBlockBase::new_regular(t, ArrayU64(Shape{rows, *n}, std::move(data)));
  }
  return ElementBlockBase::new_poly(t, ArrayU64::from_vec(std::move(data)), ArrayU64::from_vec(std::move(ends)));
}

// For a poly type the end position is pushed after the insert, so offsets[r] is the end of element
// r: PGON {1,2,3} then {4,5} gives 5 values and offsets {3,5}.
void ElementAppender::add(ElementType t, std::span<const std::uint64_t> nodes) {
  const auto n = num_nodes(t);
  if (n && *n != nodes.size()) wrong_node_count(t);
  Pending& p = pending_[static_cast<std::size_t>(t)];
  // Set even for a poly element with no nodes, so that type still gets a block.
  p.used = true;
  p.data.insert(p.data.end(), nodes.begin(), nodes.end());
  if (!n) p.offsets.push_back(p.data.size());
}

// Only grows capacity and leaves `used` alone, so reserving alone never creates a block.
void ElementAppender::reserve(ElementType t, std::size_t nodes, std::size_t elements) {
  Pending& p = pending_[static_cast<std::size_t>(t)];
  reserve_buffer(p.data, p.data.size() + nodes);
  if (!num_nodes(t)) reserve_buffer(p.offsets, p.offsets.size() + elements);
}

// Blocks are made in kAllElementTypes order, and only for types that saw at least one add.
UMeshBase ElementAppender::finish(ArrayF64 coords) && {
  UMeshBase out(std::move(coords));
  for (const ElementType t : kAllElementTypes) {
    Pending& p = pending_[static_cast<std::size_t>(t)];
    if (p.used) out.element_blocks.emplace(t, block_from_buffers(t, std::move(p.data), std::move(p.offsets)));
  }
  return out;
}

// data_at and rows_at are prefix sums of each part's value and offset counts: parts with 4 and 6
// values give data_at {0,4,10}. Each part's poly offsets are shifted by its data_at, so an offset
// 3 in the second part becomes 7. Each part's buffers are released once they are copied.
UMeshBase ElementAppender::join(std::vector<ElementAppender>& parts, ArrayF64 coords) {
  if (parts.size() == 1) return std::move(parts[0]).finish(std::move(coords));
  ElementAppender all;
  for (const ElementType t : kAllElementTypes) {
    const auto k = static_cast<std::size_t>(t);
    std::vector<std::uint64_t> data_at(parts.size() + 1, 0), rows_at(parts.size() + 1, 0);
    bool used = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Pending& p = parts[i].pending_[k];
      used = used || p.used;
      data_at[i + 1] = data_at[i] + p.data.size();
      rows_at[i + 1] = rows_at[i] + p.offsets.size();
    }
    // Types no part used get no block, as in finish.
    if (!used) continue;
    Pending& out = all.pending_[k];
    out.used = true;
    out.data = buffer_for_overwrite<std::uint64_t>(data_at.back());
    out.offsets = buffer_for_overwrite<std::uint64_t>(rows_at.back());
    parallel_for(
        parts.size(),
        [&](std::size_t i) {
          Pending& p = parts[i].pending_[k];
          std::copy(p.data.begin(), p.data.end(), out.data.begin() + static_cast<std::ptrdiff_t>(data_at[i]));
          for (std::size_t r = 0; r < p.offsets.size(); ++r) out.offsets[rows_at[i] + r] = data_at[i] + p.offsets[r];
          ArrayBuffer<std::uint64_t>().swap(p.data);
          ArrayBuffer<std::uint64_t>().swap(p.offsets);
        },
        1);
  }
  return std::move(all).finish(std::move(coords));
}

// Poly types get width 0, which makes ElementSink::add skip the node-count check for them.
ElementSink::ElementSink() {
  for (const ElementType t : kAllElementTypes) width_[static_cast<std::size_t>(t)] = num_nodes(t).value_or(0);
}

void ElementSink::disagree() { stop("element walk: the counting and the writing walks disagree"); }

// Mirrors ElementAppender::finish, with the per-type `used` flags set from the counting walk.
UMeshBase ChunkedBlocks::finish(ArrayF64 coords) && {
  UMeshBase out(std::move(coords));
  for (const ElementType t : kAllElementTypes) {
    const auto k = static_cast<std::size_t>(t);
    if (used[k]) out.element_blocks.emplace(t, block_from_buffers(t, std::move(data[k]), std::move(offsets[k])));
  }
  return out;
}

}  // namespace velkran::mesh
