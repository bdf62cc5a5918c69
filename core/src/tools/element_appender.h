// ElementAppender: collects new elements type by type and turns them into the blocks of a mesh,
// with the result UMeshBase::add_element would give (blocks created on first use, families 0,
// no fields, no groups), but without growing shared, copy-on-write arrays one row at a time: the
// topology tools emit millions of sub-entities.
//
// Parallel loops give every chunk an appender of its own (append_in_chunks) and join them in
// chunk order, so the blocks hold the elements in the order of a sequential loop.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh/parallel.h"
#include "mesh/umesh.h"

namespace velkran::tools {

class ElementAppender {
 public:
  // Appends one element; a regular type must get its node count (the add_element check).
  void add(mesh::ElementType t, std::span<const std::uint64_t> nodes);
  // The mesh over `coords` holding every appended element.
  mesh::UMeshBase finish(mesh::ArrayF64 coords) &&;
  // The mesh over `coords` holding the elements of every part, part after part: what one appender
  // given all of them in that order would hold. The parts are copied into place over the pool.
  static mesh::UMeshBase join(std::vector<ElementAppender>& parts, mesh::ArrayF64 coords);

 private:
  struct Pending {
    bool used = false;
    std::vector<std::uint64_t> data;
    std::vector<std::uint64_t> offsets;  // poly types only
  };
  std::array<Pending, mesh::kAllElementTypes.size()> pending_;
};

// One appender per chunk of [0, n): body(begin, end, appender) appends the elements of its chunk.
// Join the result with ElementAppender::join.
template <class Body>
std::vector<ElementAppender> append_in_chunks(std::size_t n, std::size_t min_chunk, Body&& body) {
  std::vector<ElementAppender> parts(mesh::chunk_count(n, min_chunk));
  mesh::parallel_chunks(n, min_chunk, [&](std::size_t c, std::size_t b, std::size_t e) { body(b, e, parts[c]); });
  return parts;
}

}  // namespace velkran::tools
