// The listing members shared by the name-keyed views of a mesh (FieldsMapping, GroupsMapping):
// from the names in listing order they make the keys, the handles, the (key, handle) pairs and
// the text form "<Class>([\"a\", \"b\"])". Each view lists its own names; these only convert.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace velkran::python {

// A new list of new str objects.
pybind11::list names_to_list(const std::vector<std::string>& names);

// One new handle per name (`Ref::into_pyobject(name, mesh)`), or (name, handle) tuples.
template <class Ref>
pybind11::list handles(std::vector<std::string> names, const pybind11::object& mesh);
template <class Ref>
pybind11::list named_handles(std::vector<std::string> names, const pybind11::object& mesh);

// "<class_name>([...])", the names quoted and escaped as printed strings are.
std::string names_repr(std::string_view class_name, const std::vector<std::string>& names);

// --- implementation -----------------------------------------------------------------------------

template <class Ref>
pybind11::list handles(std::vector<std::string> names, const pybind11::object& mesh) {
  pybind11::list out;
  for (auto& name : names) out.append(Ref::into_pyobject(std::move(name), mesh));
  return out;
}

template <class Ref>
pybind11::list named_handles(std::vector<std::string> names, const pybind11::object& mesh) {
  pybind11::list out;
  for (auto& name : names) {
    pybind11::str key(name.data(), name.size());
    out.append(pybind11::make_tuple(key, Ref::into_pyobject(std::move(name), mesh)));
  }
  return out;
}

}  // namespace velkran::python
