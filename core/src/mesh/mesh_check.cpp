#include "mesh/mesh_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh/parallel.h"

namespace velkran::mesh {

namespace {

// The common path of the checks below: branch-free passes the compiler vectorises, after which
// only a block with a problem is searched again for the first offender. Unsigned 64-bit
// comparisons have no vector form on baseline x86-64, so the one they need is spelled out in
// subtraction and bit operations: the top bit of the result is set exactly when a < b.
std::uint64_t below(std::uint64_t a, std::uint64_t b) { return (~a & b) | ((~a | b) & (a - b)); }

// Whether any node number is `node_count` or more, the face separator allowed when `phed`.
// Adding one wraps the separator (all ones) to zero and moves every other number up by one, so
// one comparison covers both cases.
bool any_out_of_range(std::span<const std::uint64_t> nodes, std::size_t node_count, bool phed) {
  const std::uint64_t shift = phed ? 1 : 0;
  const std::uint64_t bound = node_count + shift;
  std::uint64_t all_below = ~std::uint64_t{0};
  for (const std::uint64_t n : nodes) all_below &= below(n + shift, bound);
  return (all_below >> 63) == 0;
}

// Whether any offset of [begin, end) is smaller than the one before it (the first one has none).
bool any_decrease(std::span<const std::uint64_t> offsets, std::size_t begin, std::size_t end) {
  std::uint64_t flags = 0;
  for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) flags |= below(offsets[i], offsets[i - 1]);
  return (flags >> 63) != 0;
}

// Entries per chunk of the parallel scans: a small block stays on the calling thread.
constexpr std::size_t kScanChunk = std::size_t{1} << 14;

// The first chunk of [0, n), in sequential order, for which bad(begin, end) holds, as its
// (begin, end); absent when none does. The chunks are scanned in parallel; which one comes back
// depends on the data alone, never on the pool.
template <class Bad>
std::optional<std::pair<std::size_t, std::size_t>> first_bad_chunk(std::size_t n, const Bad& bad) {
  std::vector<std::pair<std::size_t, std::size_t>> flagged(chunk_count(n, kScanChunk), {n, n});
  parallel_chunks(n, kScanChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    if (bad(begin, end)) flagged[c] = {begin, end};
  });
  for (const auto& range : flagged) {
    if (range.first != n) return range;
  }
  return std::nullopt;
}

// The first field array of a block of `elements` elements whose first axis has another length.
// An array without axes is one value for the whole block (what storing a constant leaves): it has
// no rows to count.
std::optional<std::string> check_field_rows(ElementType key, const ElementBlockBase& block, std::size_t elements) {
  for (const auto& [field, values] : block.fields) {
    if (values.ndim() != 0 && values.len() != elements) {
      return fmt::format("{} field {:?} has {} rows for {} elements", name(key), field, values.len(), elements);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_block(ElementType key, const ElementBlockBase& block, std::size_t node_count,
                                       bool with_fields) {
  const auto type = std::string(name(key));
  if (block.cell_type != key) {
    return fmt::format("block stored under {} has cell type {}", type, name(block.cell_type));
  }
  const bool poly = is_poly(key);
  if (poly != block.connectivity.is_poly()) {
    return fmt::format("element type {} needs {} connectivity", type, poly ? "poly" : "regular");
  }
  const bool phed = key == ElementType::PHED;
  const auto check_nodes = [&](std::span<const std::uint64_t> nodes) -> std::optional<std::string> {
    const auto chunk = first_bad_chunk(nodes.size(), [&](std::size_t begin, std::size_t end) {
      return any_out_of_range(nodes.subspan(begin, end - begin), node_count, phed);
    });
    if (!chunk) return std::nullopt;
    for (auto n : nodes.subspan(chunk->first, chunk->second - chunk->first)) {
      if (n >= node_count && !(phed && n == kFaceSeparator)) {
        return fmt::format("{} connectivity refers to node {} but the mesh has {} nodes", type, n, node_count);
      }
    }
    return std::nullopt;
  };
  std::size_t elements = 0;
  if (!poly) {
    const auto& conn = block.connectivity.regular();
    if (conn.dim(1) != *num_nodes(key)) {
      return fmt::format("{} connectivity has {} columns, expected {}", type, conn.dim(1), *num_nodes(key));
    }
    if (auto bad = check_nodes(conn.values())) return bad;
    elements = conn.dim(0);
  } else {
    const auto& idx = block.connectivity.poly();
    const auto offsets = idx.offsets.values();
    const auto data = idx.data.values();
    const auto chunk = first_bad_chunk(
        offsets.size(), [&](std::size_t begin, std::size_t end) { return any_decrease(offsets, begin, end); });
    if (chunk) {
      for (std::size_t i = std::max<std::size_t>(chunk->first, 1); i < chunk->second; ++i) {
        if (offsets[i] < offsets[i - 1]) {
          return fmt::format("{} offsets decrease ({} after {})", type, offsets[i], offsets[i - 1]);
        }
      }
    }
    const std::uint64_t last = offsets.empty() ? 0 : offsets.back();
    if (last != data.size()) {
      return fmt::format("{} offsets end at {} but the data holds {} values", type, last, data.size());
    }
    if (auto bad = check_nodes(data)) return bad;
    elements = offsets.size();
  }
  if (block.families.ndim() != 1 || block.families.len() != elements) {
    return fmt::format("{} families hold {} values for {} elements", type, block.families.size(), elements);
  }
  if (!with_fields) return std::nullopt;
  return check_field_rows(key, block, elements);
}

std::optional<std::string> check_mesh(const UMeshBase& mesh, CheckPass pass) {
  if (remembers_pass(mesh, pass)) return std::nullopt;
  if (mesh.coords.ndim() != 2) return fmt::format("coordinates have {} axes, expected 2", mesh.coords.ndim());
  const std::size_t nodes = mesh.coords.dim(0);
  // After a topology pass, only the field rows are left to look at: the blocks' element counts
  // are known good, and the first problem is the same as a whole scan's.
  const bool topology_known = remembers_pass(mesh, CheckPass::Topology);
  for (const auto& [key, block] : mesh.element_blocks) {
    auto bad = topology_known ? check_field_rows(key, block, block.len())
                              : check_block(key, block, nodes, pass == CheckPass::Full);
    if (bad) return bad;
  }
  mesh.coords.remember(pass);
  mesh.element_blocks.remember(pass);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_block(ElementType key, const ElementBlockBase& block, std::size_t node_count) {
  return check_block(key, block, node_count, true);
}

bool remembers_pass(const UMeshBase& mesh, CheckPass pass) {
  const auto bits = static_cast<std::uint8_t>(pass);
  return (mesh.coords.passes() & mesh.element_blocks.passes() & bits) == bits;
}

std::optional<std::string> check_mesh(const UMeshBase& mesh) { return check_mesh(mesh, CheckPass::Full); }

std::optional<std::string> check_mesh_topology(const UMeshBase& mesh) { return check_mesh(mesh, CheckPass::Topology); }

}  // namespace velkran::mesh
