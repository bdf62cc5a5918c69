/*
 * Collects the stored fields a selection compares by walking its tree without evaluating it;
 * names_fields and require_fields_at both gather the whole list first, then test it or hand it to
 * fields::require_fields_at.
 */
#include "select/field_references.h"

#include "fields/field_references.h"

namespace velkran::select {

void field_references(const Selection& selection, std::vector<std::string_view>& out) {
  // An explicit stack instead of recursion, so a long chain costs no call stack.
  std::vector<const Selection*> pending{&selection};
  while (!pending.empty()) {
    const auto* node = pending.back();
    pending.pop_back();
    if (const auto* b = std::get_if<BinarayExpr>(&node->node)) {
      // Right is pushed before left so that left pops first, which keeps the left-to-right order;
      // a missing operand is skipped, not stopped on.
      if (b->right) pending.push_back(b->right.get());
      if (b->left) pending.push_back(b->left.get());
    } else if (const auto* n = std::get_if<NotExpr>(&node->node)) {
      if (n->operand) pending.push_back(n->operand.get());
    } else if (const auto* c = std::get_if<FieldSelection>(&node->node)) {
      std::visit(
          [&](const FieldSelection::Operands& sides) {
            if (sides.left) fields::field_references(*sides.left, out);
            if (sides.right) fields::field_references(*sides.right, out);
          },
          c->kind);
    }
  }
}

bool names_fields(const Selection& selection) {
  std::vector<std::string_view> names;
  field_references(selection, names);
  return !names.empty();
}

void require_fields_at(const mesh::UMeshBase& mesh, const Selection& selection, mesh::Dimension dim) {
  std::vector<std::string_view> names;
  field_references(selection, names);
  fields::require_fields_at(mesh, names, dim, "selection");
}

}  // namespace velkran::select
