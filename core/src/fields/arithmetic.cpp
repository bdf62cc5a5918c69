/*
 * Lifts each field into a pending map of element-wise expressions, combines the two maps element
 * type by element type, then evaluates every type's expression in computed. add, sub, mul, div and
 * power share pending_binary, while map_zip_broadcast uses pending_zip_broadcast directly, so all
 * operations go through the same checks before any value is read.
 */
#include "fields/arithmetic.h"

#include <cmath>
#include <vector>

namespace velkran::fields {

namespace {

std::vector<mesh::ElementType> element_types(const PendingField& f) {
  std::vector<mesh::ElementType> out;
  for (const auto& [t, e] : f) out.push_back(t);
  return out;
}

// Wraps std::pow as a named function so it can be passed where a ValueFn2 is expected.
double pow_values(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace

PendingField pending(mesh::FieldBase field) {
  PendingField out;
  for (auto& [t, a] : field.map) out.emplace(t, Elementwise(std::move(a)));
  return out;
}

mesh::FieldBase computed(PendingField field) {
  mesh::ArraysByType out;
  for (auto& [t, e] : field) out.emplace(t, std::move(e).run());
  return mesh::FieldBase::create(std::move(out));
}

PendingField pending_binary(BinaryOp op, PendingField left, PendingField right) {
  // Pow leaves before the compatibility check, so it keeps only the element types both fields
  // share rather than requiring identical sets.
  if (op == BinaryOp::Pow) return pending_zip_broadcast(std::move(left), std::move(right), &pow_values);
  // Stops unless both sides carry the same element types, which is what lets right.at(t) below
  // find every type of left.
  mesh::FieldBase::panic_if_incompatible(element_types(left), element_types(right));
  PendingField out;
  for (auto& [t, l] : left) out.emplace(t, Elementwise::binary(op, std::move(l), std::move(right.at(t))));
  mesh::FieldBase::require_entries(out.size());
  return out;
}

PendingField pending_zip_broadcast(PendingField left, PendingField right, ValueFn2 f) {
  PendingField out;
  for (auto& [t, l] : left) {
    const auto it = right.find(t);
    // A type that only left carries is skipped, and one that only right carries is never visited.
    if (it == right.end()) continue;
    out.emplace(t, Elementwise::binary(f, std::move(l), std::move(it->second)));
  }
  // Stops when no type paired; e.g. a left with types {A} and a right with {B} give an empty map
  // here.
  mesh::FieldBase::require_entries(out.size());
  return out;
}

mesh::FieldBase add(mesh::FieldBase left, mesh::FieldBase right) {
  return computed(pending_binary(BinaryOp::Add, pending(std::move(left)), pending(std::move(right))));
}

mesh::FieldBase sub(mesh::FieldBase left, mesh::FieldBase right) {
  return computed(pending_binary(BinaryOp::Sub, pending(std::move(left)), pending(std::move(right))));
}

mesh::FieldBase mul(mesh::FieldBase left, mesh::FieldBase right) {
  return computed(pending_binary(BinaryOp::Mul, pending(std::move(left)), pending(std::move(right))));
}

mesh::FieldBase div(mesh::FieldBase left, mesh::FieldBase right) {
  return computed(pending_binary(BinaryOp::Div, pending(std::move(left)), pending(std::move(right))));
}

mesh::FieldBase map_zip_broadcast(mesh::FieldBase left, mesh::FieldBase right, ValueFn2 f) {
  return computed(pending_zip_broadcast(pending(std::move(left)), pending(std::move(right)), f));
}

mesh::FieldBase power(mesh::FieldBase left, mesh::FieldBase right) {
  return computed(pending_binary(BinaryOp::Pow, pending(std::move(left)), pending(std::move(right))));
}

}  // namespace velkran::fields
