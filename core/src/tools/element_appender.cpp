/*
 * ElementAppender buffers node lists per element type, and finish turns every used type into a
 * block in kAllElementTypes order. join lays several appenders out end to end over the pool and
 * finishes the result once. ElementSink and ChunkedBlocks follow the same conventions: the same
 * length check, and the same block building from per-type data and offsets.
 */
#include "tools/element_appender.h"

#include <string>

namespace velkran::tools {

using mesh::ElementType;

void ElementAppender::add(ElementType t, std::span<const std::uint64_t> nodes) {
  const auto n = mesh::num_nodes(t);
  // num_nodes has no value for poly types, so only regular types are length-checked.
  if (n && *n != nodes.size()) {
    mesh::stop("Connectivity length does not match the number of nodes for element type " + std::string(mesh::name(t)));
  }
  Pending& p = pending_[static_cast<std::size_t>(t)];
  p.used = true;
  p.data.insert(p.data.end(), nodes.begin(), nodes.end());
  // For poly types the data size after each element is its end. Elements of 3 and 4 nodes give
  // offsets [3, 7].
  if (!n) p.offsets.push_back(p.data.size());
}

mesh::UMeshBase ElementAppender::finish(mesh::ArrayF64 coords) && {
  mesh::UMeshBase out(std::move(coords));
  for (const ElementType t : mesh::kAllElementTypes) {
    Pending& p = pending_[static_cast<std::size_t>(t)];
    // A type never added gets no block.
    if (!p.used) continue;
    if (const auto n = mesh::num_nodes(t)) {
      // The division is exact because add checked every element's length.
      const std::size_t rows = p.data.size() / *n;
      out.element_blocks.emplace(
          t, mesh::ElementBlockBase::new_regular(t, mesh::ArrayU64(mesh::Shape{rows, *n}, std::move(p.data))));
    } else {
      out.element_blocks.emplace(t, mesh::ElementBlockBase::new_poly(t, mesh::ArrayU64::from_vec(std::move(p.data)),
                                                                     mesh::ArrayU64::from_vec(std::move(p.offsets))));
    }
  }
  return out;
}

ElementSink::ElementSink() {
  // Poly types get width 0.
  for (const ElementType t : mesh::kAllElementTypes) width_[static_cast<std::size_t>(t)] = mesh::num_nodes(t).value_or(0);
}

void ElementSink::wrong_length(ElementType t) {
  mesh::stop("Connectivity length does not match the number of nodes for element type " + std::string(mesh::name(t)));
}

void ElementSink::disagree() { mesh::stop("element walk: the counting and the writing walks disagree"); }

mesh::UMeshBase ChunkedBlocks::finish(mesh::ArrayF64 coords) && {
  mesh::UMeshBase out(std::move(coords));
  for (const ElementType t : mesh::kAllElementTypes) {
    const auto k = static_cast<std::size_t>(t);
    if (!used[k]) continue;
    if (const auto n = mesh::num_nodes(t)) {
      const std::size_t rows = data[k].size() / *n;
      out.element_blocks.emplace(
          t, mesh::ElementBlockBase::new_regular(t, mesh::ArrayU64(mesh::Shape{rows, *n}, std::move(data[k]))));
    } else {
      out.element_blocks.emplace(t, mesh::ElementBlockBase::new_poly(t, mesh::ArrayU64::from_vec(std::move(data[k])),
                                                                     mesh::ArrayU64::from_vec(std::move(offsets[k]))));
    }
  }
  return out;
}

mesh::UMeshBase ElementAppender::join(std::vector<ElementAppender>& parts, mesh::ArrayF64 coords) {
  // One part is finished directly, without copying.
  if (parts.size() == 1) return std::move(parts[0]).finish(std::move(coords));
  ElementAppender all;
  for (const ElementType t : mesh::kAllElementTypes) {
    const auto k = static_cast<std::size_t>(t);
    // Prefix sums give each part's place in the joined arrays. Data sizes 6 and 8 give data_at {0,
    // 6, 14}.
    std::vector<std::uint64_t> data_at(parts.size() + 1, 0), rows_at(parts.size() + 1, 0);
    bool used = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Pending& p = parts[i].pending_[k];
      // A type is kept when any part used it.
      used = used || p.used;
      data_at[i + 1] = data_at[i] + p.data.size();
      rows_at[i + 1] = rows_at[i] + p.offsets.size();
    }
    if (!used) continue;
    Pending& out = all.pending_[k];
    out.used = true;
    out.data.resize(data_at.back());
    out.offsets.resize(rows_at.back());
    // Every part copies into its own range, so the parts run as separate tasks.
    mesh::parallel_for(
        parts.size(),
        [&](std::size_t i) {
          Pending& p = parts[i].pending_[k];
          std::copy(p.data.begin(), p.data.end(), out.data.begin() + static_cast<std::ptrdiff_t>(data_at[i]));
          // A part's offsets count from its own data, so they are shifted by where that data
          // lands. Offsets [3, 8] at data_at 6 become [9, 14].
          for (std::size_t r = 0; r < p.offsets.size(); ++r) out.offsets[rows_at[i] + r] = data_at[i] + p.offsets[r];
          // Each part's buffers are released once copied, leaving the parts empty.
          std::vector<std::uint64_t>().swap(p.data);
          std::vector<std::uint64_t>().swap(p.offsets);
        },
        1);
  }
  // The combined appender is finished as a single one would be.
  return std::move(all).finish(std::move(coords));
}

}  // namespace velkran::tools
