// ElementAppender: collects new elements type by type and turns them into the blocks of a mesh,
// with the result UMeshBase::add_element would give (blocks created on first use, families 0,
// no fields, no groups), but without growing shared, copy-on-write arrays one row at a time: the
// topology tools emit millions of sub-entities and mesh files hold millions of cells.
//
// Parallel loops either give every chunk an appender of its own (append_in_chunks) and join them
// in chunk order, or, when listing a chunk's elements is cheap enough to do twice, count first
// and then write every chunk's elements straight into the blocks (append_in_parallel). Either
// way the blocks hold the elements in the order of a sequential loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/array_buffer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"

namespace velkran::mesh {

// The block of type `t` over node numbers that a reader or an appender has laid out: rows of the
// type's node count one after another (`ends` unused), or a poly type's node lists ending at
// `ends`. The buffers become the block's arrays without a copy.
ElementBlockBase block_from_buffers(ElementType t, ArrayBuffer<std::uint64_t>&& data, ArrayBuffer<std::uint64_t>&& ends);

class ElementAppender {
 public:
  // Appends one element; a regular type must get its node count (the add_element check).
  void add(ElementType t, std::span<const std::uint64_t> nodes);
  // Room for `elements` more elements of type t holding `nodes` node numbers in all.
  void reserve(ElementType t, std::size_t nodes, std::size_t elements);
  // The mesh over `coords` holding every appended element.
  UMeshBase finish(ArrayF64 coords) &&;
  // The mesh over `coords` holding the elements of every part, part after part: what one appender
  // given all of them in that order would hold. The parts are copied into place over the pool.
  static UMeshBase join(std::vector<ElementAppender>& parts, ArrayF64 coords);

 private:
  struct Pending {
    bool used = false;
    ArrayBuffer<std::uint64_t> data;
    ArrayBuffer<std::uint64_t> offsets;  // poly types only
  };
  std::array<Pending, kAllElementTypes.size()> pending_;
};

// Receives the elements of one chunk for append_in_parallel: counts them on the first walk,
// writes them into their places on the second.
class ElementSink {
 public:
  static constexpr std::size_t kTypes = kAllElementTypes.size();

  // Appends one element; a regular type must get its node count (the add_element check).
  void add(ElementType t, std::span<const std::uint64_t> nodes) {
    const auto k = static_cast<std::size_t>(t);
    if (width_[k] != 0 && width_[k] != nodes.size()) wrong_node_count(t);
    if (!writing_) {
      values_[k] += nodes.size();
      ++rows_[k];
      return;
    }
    if (values_[k] + nodes.size() > value_end_[k] || rows_[k] == row_end_[k]) disagree();
    std::copy(nodes.begin(), nodes.end(), data_[k] + values_[k]);
    values_[k] += nodes.size();
    if (offsets_[k] != nullptr) offsets_[k][rows_[k]] = values_[k];
    ++rows_[k];
  }

 private:
  template <class Walk>
  friend UMeshBase append_in_parallel(std::size_t, std::size_t, Walk&&, ArrayF64);
  ElementSink();
  [[noreturn]] static void disagree();

  std::array<std::size_t, kTypes> width_{};  // node count of the regular types, 0 for poly ones
  std::array<std::uint64_t, kTypes> values_{}, rows_{};
  std::array<std::uint64_t, kTypes> value_end_{}, row_end_{};
  // Where the writing walk puts each type's values; a type whose elements are all empty has no
  // values and so no place, but still its offsets to write.
  std::array<std::uint64_t*, kTypes> data_{}, offsets_{};
  bool writing_ = false;  // false: the counting walk
};

// Blocks for the elements counted per chunk, and where each chunk writes its share.
struct ChunkedBlocks {
  std::array<ArrayBuffer<std::uint64_t>, ElementSink::kTypes> data, offsets;
  std::array<bool, ElementSink::kTypes> used{};
  // Per chunk and type: the first value and row of the chunk's elements.
  std::vector<std::array<std::uint64_t, ElementSink::kTypes>> value_at, row_at;

  UMeshBase finish(ArrayF64 coords) &&;
};

// The mesh over `coords` holding the elements that walk(begin, end, sink) lists for the chunks of
// [0, n), in order. The walk runs twice per chunk (to count, then to write) and must list the
// same elements both times.
template <class Walk>
UMeshBase append_in_parallel(std::size_t n, std::size_t min_chunk, Walk&& walk, ArrayF64 coords) {
  const std::size_t chunks = chunk_count(n, min_chunk);
  ChunkedBlocks blocks;
  blocks.value_at.assign(chunks + 1, {});
  blocks.row_at.assign(chunks + 1, {});
  parallel_chunks(n, min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    ElementSink sink;
    walk(b, e, sink);
    blocks.value_at[c + 1] = sink.values_;
    blocks.row_at[c + 1] = sink.rows_;
  });
  for (std::size_t k = 0; k < ElementSink::kTypes; ++k) {
    for (std::size_t c = 0; c < chunks; ++c) {
      blocks.value_at[c + 1][k] += blocks.value_at[c][k];
      blocks.row_at[c + 1][k] += blocks.row_at[c][k];
    }
    blocks.used[k] = blocks.row_at[chunks][k] != 0;
    if (!blocks.used[k]) continue;
    // The writing walk fills every value (or stops when it disagrees with the count).
    blocks.data[k] = buffer_for_overwrite<std::uint64_t>(blocks.value_at[chunks][k]);
    if (!num_nodes(kAllElementTypes[k])) blocks.offsets[k] = buffer_for_overwrite<std::uint64_t>(blocks.row_at[chunks][k]);
  }
  parallel_chunks(n, min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    ElementSink sink;
    sink.writing_ = true;
    for (std::size_t k = 0; k < ElementSink::kTypes; ++k) {
      if (!blocks.used[k]) continue;
      sink.data_[k] = blocks.data[k].data();
      sink.offsets_[k] = blocks.offsets[k].empty() ? nullptr : blocks.offsets[k].data();
      sink.values_[k] = blocks.value_at[c][k];
      sink.rows_[k] = blocks.row_at[c][k];
      sink.value_end_[k] = blocks.value_at[c + 1][k];
      sink.row_end_[k] = blocks.row_at[c + 1][k];
    }
    walk(b, e, sink);
    if (sink.values_ != blocks.value_at[c + 1] || sink.rows_ != blocks.row_at[c + 1]) ElementSink::disagree();
  });
  return std::move(blocks).finish(std::move(coords));
}

// One appender per chunk of [0, n): body(begin, end, appender) appends the elements of its chunk.
// Join the result with ElementAppender::join.
template <class Body>
std::vector<ElementAppender> append_in_chunks(std::size_t n, std::size_t min_chunk, Body&& body) {
  std::vector<ElementAppender> parts(chunk_count(n, min_chunk));
  parallel_chunks(n, min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) { body(b, e, parts[c]); });
  return parts;
}

}  // namespace velkran::mesh
