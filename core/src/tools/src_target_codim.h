// The dimensions of a topology request: which elements give their sub-entities (`src`), the
// dimension of those sub-entities (`target`, the link dimension of a neighbour graph) and the
// codimension between them. Every topology tool resolves its optional arguments here.
#pragma once

#include <optional>

#include "mesh/umesh.h"

namespace velkran::tools {

struct SrcTargetCodim {
  mesh::Dimension src;
  mesh::Dimension target;
  mesh::Dimension codim;
  bool operator==(const SrcTargetCodim&) const = default;
};

// An absent `src` is the mesh's topological dimension (a mesh without blocks stops); an absent
// `target` is `src` minus one. A `target` above `src`, or an absent one under a `src` of D0,
// stops with "i is higher than 3, could not convert into a dimension". `target` equal to `src`
// is accepted (codim D0). A given `src` is not compared with the mesh. Reads only the block keys.
SrcTargetCodim compute_src_target_codim(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> src,
                                        std::optional<mesh::Dimension> target);

}  // namespace velkran::tools
