/*
 * Reads what an expression takes from a mesh off its tree, without evaluating it, using explicit
 * stacks rather than recursion. field_references lists the field leaves' names in written order,
 * and names_fields and the require_ functions work from that list; the require_ functions refuse
 * at the first name the mesh lacks. is_constant walks the tree separately, kind by kind.
 */
#include "fields/field_references.h"

#include <algorithm>
#include <string>

#include "mesh/stop.h"

namespace velkran::fields {

void field_references(const FieldExpr& expr, std::vector<std::string_view>& out) {
  // Depth first, left before right.
  std::vector<const FieldExpr*> pending{&expr};
  while (!pending.empty()) {
    const auto* node = pending.back();
    pending.pop_back();
    if (const auto* f = node->get_if<FieldExpr::Field>()) {
      out.push_back(f->name);
      continue;
    }
    // Children are pushed in for_each_child order and the new slice is then reversed, so the first
    // child sits on top and is popped first; for a+b the stack gets b then a, and a is reported
    // before b.
    const auto first = pending.size();
    node->for_each_child([&](const FieldExpr& child) { pending.push_back(&child); });
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

bool names_fields(const FieldExpr& expr) {
  std::vector<std::string_view> names;
  field_references(expr, names);
  return !names.empty();
}

bool is_constant(const FieldExpr& expr) {
  using Kind = FieldExpr::Kind;
  std::vector<const FieldExpr*> pending{&expr};
  while (!pending.empty()) {
    const auto* node = pending.back();
    pending.pop_back();
    switch (node->kind()) {
      // An array leaf is a constant and has no children to visit.
      case Kind::Array: break;
      case Kind::BinaryExpr:
      case Kind::UnaryExpr:
      case Kind::Index: node->for_each_child([&](const FieldExpr& c) { pending.push_back(&c); }); break;
      // Any kind other than these four makes the whole expression non-constant at once, without
      // visiting the rest.
      default: return false;
    }
  }
  return true;
}

void require_fields_at(const mesh::UMeshBase& mesh, const std::vector<std::string_view>& names, mesh::Dimension dim,
                       std::string_view referrer) {
  for (auto name : names) {
    // A name is accepted when the mesh finds a field of that name at `dim`; the first name not
    // found throws, and later names are not checked.
    if (mesh.field(name, dim)) continue;
    std::string text(referrer);
    text += " references field '";
    text += name;
    text += "' which is not available on dimension " + std::to_string(mesh::to_int(dim)) + " elements";
    throw mesh::Refusal(std::move(text));
  }
}

void require_fields_at(const mesh::UMeshBase& mesh, const FieldExpr& expr, mesh::Dimension dim) {
  std::vector<std::string_view> names;
  field_references(expr, names);
  require_fields_at(mesh, names, dim, "expression");
}

void require_fields_stored(const mesh::UMeshBase& mesh, const FieldExpr& expr) {
  std::vector<std::string_view> names;
  field_references(expr, names);
  for (auto referenced : names) {
    const std::string key(referenced);
    // Dimension plays no part here: a name passes when any element block, of whatever dimension,
    // stores a field under it.
    const bool stored = std::any_of(mesh.element_blocks.begin(), mesh.element_blocks.end(),
                                    [&](const auto& entry) { return entry.second.fields.contains(key); });
    if (!stored) throw mesh::Refusal("expression references unknown field '" + key + "'");
  }
}

}  // namespace velkran::fields
