#include "fields/arithmetic.h"

#include <cmath>

#include "fields/broadcast.h"

namespace velkran::fields {

namespace {

// Both fields carry the same element types (checked by the caller); every pair is zipped.
template <class F>
mesh::FieldBase zip_same_types(mesh::FieldBase left, mesh::FieldBase right, const F& f) {
  left.panic_if_incompatible_with(right);
  mesh::ArraysByType out;
  for (auto& [t, l] : left.map) out.emplace(t, zip_arrays(std::move(l), std::move(right.map.at(t)), f));
  return mesh::FieldBase::create(std::move(out));
}

double pow_values(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace

mesh::FieldBase add(mesh::FieldBase left, mesh::FieldBase right) {
  return zip_same_types(std::move(left), std::move(right), [](double a, double b) { return a + b; });
}

mesh::FieldBase sub(mesh::FieldBase left, mesh::FieldBase right) {
  return zip_same_types(std::move(left), std::move(right), [](double a, double b) { return a - b; });
}

mesh::FieldBase mul(mesh::FieldBase left, mesh::FieldBase right) {
  return zip_same_types(std::move(left), std::move(right), [](double a, double b) { return a * b; });
}

mesh::FieldBase div(mesh::FieldBase left, mesh::FieldBase right) {
  return zip_same_types(std::move(left), std::move(right), [](double a, double b) { return a / b; });
}

mesh::FieldBase map_zip_broadcast(mesh::FieldBase left, mesh::FieldBase right, ValueFn2 f) {
  mesh::ArraysByType out;
  for (auto& [t, l] : left.map) {
    const auto it = right.map.find(t);
    if (it == right.map.end()) continue;
    out.emplace(t, zip_arrays(std::move(l), std::move(it->second), f));
  }
  return mesh::FieldBase::create(std::move(out));
}

mesh::FieldBase power(mesh::FieldBase left, mesh::FieldBase right) {
  return map_zip_broadcast(std::move(left), std::move(right), &pow_values);
}

}  // namespace velkran::fields
