/*
 * Walks each expression tree with an explicit stack, gathering a dimension hint for every stored
 * field name and transfer and a flag for normal leaves. infer_dim then merges the hypersurface
 * dimension into these hints and accepts exactly one, falling back to the mesh's topological
 * dimension when there is no hint at all.
 */
#include "fields/dim_inference.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "mesh/stop.h"

namespace velkran::fields {

void collect_dim_hints(const FieldExpr& expr, const mesh::UMeshView& mesh, bool& hypersurface, DimHints& hints) {
  std::vector<const FieldExpr*> pending{&expr};
  // Marks nodes as they are queued, so a subtree shared by several parents is visited once;
  // visiting order is irrelevant because hints land in a set.
  std::unordered_set<const FieldExpr*> seen{&expr};
  while (!pending.empty()) {
    const FieldExpr& node = *pending.back();
    pending.pop_back();
    switch (node.kind()) {
      case FieldExpr::Kind::Field: {
        const std::string& name = node.get_if<FieldExpr::Field>()->name;
        for (const auto& [t, block] : mesh.element_blocks) {
          // Each block storing the name adds its type's dimension; a name stored on blocks of
          // dimensions 2 and 3 adds both, and infer_dim then stops with mixed dimensions.
          if (block.fields.count(name)) hints.insert(mesh::dimension(t));
        }
        break;
      }
      case FieldExpr::Kind::Transfer: hints.insert(node.get_if<FieldExpr::Transfer>()->tgt_dim); break;
      case FieldExpr::Kind::Normal:
      case FieldExpr::Kind::Nx:
      case FieldExpr::Kind::Ny:
      case FieldExpr::Kind::Nz: hypersurface = true; break;
      default: break;
    }
    node.for_each_child([&](const FieldExpr& child) {
      if (seen.insert(&child).second) pending.push_back(&child);
    });
  }
}

mesh::Dimension infer_dim(const mesh::UMeshView& mesh, std::span<const FieldExpr* const> exprs) {
  bool hypersurface = false;
  DimHints hints;
  for (const FieldExpr* e : exprs) collect_dim_hints(*e, mesh, hypersurface, hints);
  DimHints found;
  if (hypersurface) {
    // Space dimension 0 wraps around to a value that is no dimension either.
    const auto h = mesh::dimension_try_from(mesh.space_dimension() - 1);
    if (!h) {
      mesh::stop("space dimension minus one is a valid element dimension: " +
                 mesh::string_literal(mesh::kDimensionError));
    }
    found.insert(*h);
  }
  found.insert(hints.begin(), hints.end());
  // E.g. a normal in 3-D space (hint 2) beside a field stored only on dimension-2 blocks leaves
  // the single entry 2.
  if (found.size() == 1) return *found.begin();
  if (found.size() > 1) {
    mesh::stop("cannot infer a single target dimension for this expression: found mixed dimensions " +
               mesh::debug_string(found) +
               " (normals live on the hypersurface and referenced fields on their storage dimension); pass an "
               "explicit dimension");
  }
  // Reached only with no hint at all, so the mesh's own dimension decides.
  const auto top = mesh.topological_dimension();
  if (!top) mesh::stop("cannot infer a target dimension: the mesh has no elements");
  return *top;
}

}  // namespace velkran::fields
