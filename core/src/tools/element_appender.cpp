#include "tools/element_appender.h"

#include <string>

namespace velkran::tools {

using mesh::ElementType;

void ElementAppender::add(ElementType t, std::span<const std::uint64_t> nodes) {
  const auto n = mesh::num_nodes(t);
  if (n && *n != nodes.size()) {
    mesh::stop("Connectivity length does not match the number of nodes for element type " + std::string(mesh::name(t)));
  }
  Pending& p = pending_[static_cast<std::size_t>(t)];
  p.used = true;
  p.data.insert(p.data.end(), nodes.begin(), nodes.end());
  if (!n) p.offsets.push_back(p.data.size());
}

mesh::UMeshBase ElementAppender::finish(mesh::ArrayF64 coords) && {
  mesh::UMeshBase out(std::move(coords));
  for (const ElementType t : mesh::kAllElementTypes) {
    Pending& p = pending_[static_cast<std::size_t>(t)];
    if (!p.used) continue;
    if (const auto n = mesh::num_nodes(t)) {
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

}  // namespace velkran::tools
