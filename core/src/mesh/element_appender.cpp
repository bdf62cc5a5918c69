#include "mesh/element_appender.h"

#include <string>

namespace velkran::mesh {

void ElementAppender::add(ElementType t, std::span<const std::uint64_t> nodes) {
  const auto n = num_nodes(t);
  if (n && *n != nodes.size()) {
    stop("Connectivity length does not match the number of nodes for element type " + std::string(name(t)));
  }
  Pending& p = pending_[static_cast<std::size_t>(t)];
  p.used = true;
  p.data.insert(p.data.end(), nodes.begin(), nodes.end());
  if (!n) p.offsets.push_back(p.data.size());
}

void ElementAppender::reserve(ElementType t, std::size_t nodes, std::size_t elements) {
  Pending& p = pending_[static_cast<std::size_t>(t)];
  p.data.reserve(p.data.size() + nodes);
  if (!num_nodes(t)) p.offsets.reserve(p.offsets.size() + elements);
}

UMeshBase ElementAppender::finish(ArrayF64 coords) && {
  UMeshBase out(std::move(coords));
  for (const ElementType t : kAllElementTypes) {
    Pending& p = pending_[static_cast<std::size_t>(t)];
    if (!p.used) continue;
    if (const auto n = num_nodes(t)) {
      const std::size_t rows = p.data.size() / *n;
      out.element_blocks.emplace(
          t, ElementBlockBase::new_regular(t, ArrayU64(Shape{rows, *n}, std::move(p.data))));
    } else {
      out.element_blocks.emplace(t, ElementBlockBase::new_poly(t, ArrayU64::from_vec(std::move(p.data)),
                                                                     ArrayU64::from_vec(std::move(p.offsets))));
    }
  }
  return out;
}

}  // namespace velkran::mesh
