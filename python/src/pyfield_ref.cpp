// FieldRef: the handle of one named field of a mesh. It keeps the name and the mesh object only
// and resolves the name again at every use.
#include <pybind11/pybind11.h>

#include "element.h"
#include "field_names.h"
#include "pyfields.h"
#include "pyumesh.h"
#include "support/class_object.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

py::object make_field_ref_class() {
  py::options options;
  options.disable_function_signatures();

  // Made only by FieldsMapping: the class has no constructor.
  py::class_<PyFieldRef> cls(py::handle(), "FieldRef", py::is_final());
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle field_ref_class() { return class_object<&make_field_ref_class>(); }

py::object PyFieldRef::into_pyobject(std::string name, py::object mesh) {
  return new_object(&field_ref_class, PyFieldRef{std::move(name), std::move(mesh)});
}

py::dict field_ref_values(const PyFieldRef& ref) {
  auto read = ref.mesh.cast<PyUMesh&>().read(OnConflict::Fatal);
  const auto field = resolve_field(read.mesh(), ref.name);
  py::dict out;
  for (const auto& [t, a] : field.arrays) out[etype_to_str(t)] = to_numpy(a);
  return out;
}

}  // namespace velkran::python
