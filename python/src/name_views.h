// The listing members shared by the name-keyed views of a mesh (FieldsMapping, GroupsMapping):
// from the names in listing order they make the keys, the handles, the (key, handle) pairs and
// the text form "<Class>([\"a\", \"b\"])". Each view lists its own names; these only convert.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/args.h"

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

// Binds the reading members of a name-keyed view: keys, values, items, __len__, __iter__ (over a
// snapshot: later changes of the mesh do not reach it), __contains__, __getitem__ (KeyError with
// the name as its only argument) and __repr__. `Names(view)` lists the names in listing order from
// the mesh as it is now, `Has(mesh, name)` tells whether one exists; `Ref` makes the handles.
template <class Ref, auto Names, auto Has, class View>
void add_name_view_members(pybind11::class_<View>& cls, const char* class_name);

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

template <class Ref, auto Names, auto Has, class View>
void add_name_view_members(pybind11::class_<View>& cls, const char* class_name) {
  namespace py = pybind11;
  cls.def("keys", [](const View& self) { return names_to_list(Names(self)); }, "keys($self)\n--\n\n");
  cls.def("values", [](const View& self) { return handles<Ref>(Names(self), self.mesh); }, "values($self)\n--\n\n");
  cls.def("items", [](const View& self) { return named_handles<Ref>(Names(self), self.mesh); }, "items($self)\n--\n\n");
  cls.def("__len__", [](const View& self) { return Names(self).size(); }, "__len__($self, /)\n--\n\n");
  cls.def("__iter__", [](const View& self) { return py::iter(names_to_list(Names(self))); },
          "__iter__($self, /)\n--\n\n");
  cls.def("__contains__", [](const View& self, py::handle name) { return Has(self.mesh, str_arg(name, "name")); },
          py::arg("name"), "__contains__($self, name, /)\n--\n\n");
  cls.def(
      "__getitem__",
      [](const View& self, py::handle name) {
        auto text = str_arg(name, "name");
        if (!Has(self.mesh, text)) raise_with_text(PyExc_KeyError, text);
        return Ref::into_pyobject(std::move(text), self.mesh);
      },
      py::arg("name"), "__getitem__($self, name, /)\n--\n\n");
  cls.def("__repr__", [class_name](const View& self) { return names_repr(class_name, Names(self)); },
          "__repr__($self, /)\n--\n\n");
}

}  // namespace velkran::python
