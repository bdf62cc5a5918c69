#include "field_names.h"

#include <algorithm>
#include <set>
#include <string>

#include "mesh/debug_text.h"
#include "mesh/stop.h"
#include "support/args.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The field of `name` at `dim`, which some block of that dimension holds; ends the call naming
// the first block of the dimension without it when the name is not on all of them.
mesh::FieldBase stored_field(const mesh::UMeshBase& mesh, const std::string& name, mesh::Dimension dim) {
  if (auto field = mesh.field(name, dim)) return std::move(*field);
  for (const auto& [t, b] : mesh.element_blocks) {
    if (mesh::dimension(t) == dim && !b.fields.contains(name)) {
      mesh::stop("field " + mesh::string_literal(name) + " is not stored on the " + std::string(mesh::name(t)) +
                 " block");
    }
  }
  mesh::stop("field " + mesh::string_literal(name) + " is not stored on dimension " +
             std::to_string(mesh::to_int(dim)));
}

}  // namespace

std::vector<FieldInstance> find_instances(const mesh::UMeshBase& mesh, std::string_view name) {
  // Names are compared before any array is fetched: another field stored on only part of its
  // blocks does not stand in the way of this one.
  const std::string key(name);
  std::set<mesh::Dimension> dims;
  for (const auto& [t, b] : mesh.element_blocks) {
    if (b.fields.contains(key)) dims.insert(mesh::dimension(t));
  }
  std::vector<FieldInstance> out;
  for (auto dim : dims) out.push_back({dim, stored_field(mesh, key, dim).map});
  return out;
}

FieldInstance resolve_field(const mesh::UMeshBase& mesh, std::string_view name) {
  auto instances = find_instances(mesh, name);
  if (instances.empty()) {
    std::string text = "no field named '";
    text += name;
    text += "' available on this mesh";
    raise_with_text(PyExc_KeyError, text);
  }
  auto highest = std::max_element(instances.begin(), instances.end(),
                                  [](const FieldInstance& a, const FieldInstance& b) { return a.dim < b.dim; });
  return std::move(*highest);
}

std::vector<std::string> listed_names(const mesh::UMeshBase& mesh) {
  std::vector<std::string> out;
  for (const auto& [name, dim] : mesh.fields()) {
    (void)stored_field(mesh, name, dim);
    // The pairs come ordered by name, so a name stored at several dimensions is adjacent.
    if (out.empty() || out.back() != name) out.push_back(name);
  }
  return out;
}

void expr_field_references(const fields::FieldExpr& expr, std::vector<std::string_view>& out) {
  // Depth first, left before right, with a stack of our own: trees may be very deep.
  std::vector<const fields::FieldExpr*> pending{&expr};
  while (!pending.empty()) {
    const auto* node = pending.back();
    pending.pop_back();
    if (const auto* f = node->get_if<fields::FieldExpr::Field>()) {
      out.push_back(f->name);
      continue;
    }
    const auto first = pending.size();
    node->for_each_child([&](const fields::FieldExpr& child) { pending.push_back(&child); });
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
}

void selection_field_references(const select::Selection& selection, std::vector<std::string_view>& out) {
  std::vector<const select::Selection*> pending{&selection};
  while (!pending.empty()) {
    const auto* node = pending.back();
    pending.pop_back();
    if (const auto* b = std::get_if<select::BinarayExpr>(&node->node)) {
      if (b->right) pending.push_back(b->right.get());
      if (b->left) pending.push_back(b->left.get());
    } else if (const auto* n = std::get_if<select::NotExpr>(&node->node)) {
      if (n->operand) pending.push_back(n->operand.get());
    } else if (const auto* c = std::get_if<select::FieldSelection>(&node->node)) {
      std::visit(
          [&](const select::FieldSelection::Operands& sides) {
            if (sides.left) expr_field_references(*sides.left, out);
            if (sides.right) expr_field_references(*sides.right, out);
          },
          c->kind);
    }
  }
}

Reads reads_of(const fields::FieldExpr& expr) {
  std::vector<std::string_view> names;
  expr_field_references(expr, names);
  return names.empty() ? Reads::Topology : Reads::Fields;
}

Reads reads_of(const select::Selection& selection) {
  std::vector<std::string_view> names;
  selection_field_references(selection, names);
  return names.empty() ? Reads::Topology : Reads::Fields;
}

namespace {

// `referrer` ("expression", "selection") names what the names come from.
void require_fields_at(const mesh::UMeshBase& mesh, const std::vector<std::string_view>& names, mesh::Dimension dim,
                       std::string_view referrer) {
  for (auto name : names) {
    if (mesh.field(name, dim)) continue;
    std::string text(referrer);
    text += " references field '";
    text += name;
    text += "' which is not available on dimension " + std::to_string(mesh::to_int(dim)) + " elements";
    raise_with_text(PyExc_ValueError, text);
  }
}

}  // namespace

void validate_expr_fields(const mesh::UMeshBase& mesh, const fields::FieldExpr& expr, mesh::Dimension dim) {
  std::vector<std::string_view> names;
  expr_field_references(expr, names);
  require_fields_at(mesh, names, dim, "expression");
}

void validate_selection_fields(const mesh::UMeshBase& mesh, const select::Selection& selection, mesh::Dimension dim) {
  std::vector<std::string_view> names;
  selection_field_references(selection, names);
  require_fields_at(mesh, names, dim, "selection");
}

}  // namespace velkran::python
