// The `transfer` submodule: the distance weightings of the moving-least-squares transfer and the
// transfer operator classes. Constant and Gaussian weightings behave as empty tuples (length 0,
// every index out of range); all three variants take part in structural pattern matching.
#include "pytransfer.h"

#include "submodules.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/module_attrs.h"

namespace py = pybind11;

namespace velkran::python {

tools::transfer::DistanceWeighting PyDistanceWeighting::to_core() const {
  switch (tag) {
    case Tag::Constant: return tools::transfer::DistanceWeighting::constant();
    case Tag::InverseDistance: return tools::transfer::DistanceWeighting::inverse_distance(exponent);
    case Tag::Gaussian: return tools::transfer::DistanceWeighting::gaussian();
  }
  return tools::transfer::DistanceWeighting::constant();
}

namespace {

// Item access of the variants without data: the index is read, then nothing is there.
py::object no_item(py::handle, py::handle index) {
  (void)unsigned_arg(index, "idx");
  throw py::index_error("tuple index out of range");
}

template <class Variant>
void add_empty_tuple_protocol(py::class_<Variant, PyDistanceWeighting>& cls) {
  cls.def("__len__", [](const Variant&) { return 0; }, "__len__($self, /)\n--\n\n");
  cls.def("__getitem__", &no_item, py::arg("idx"), "__getitem__($self, idx, /)\n--\n\n");
  cls.attr("__match_args__") = py::tuple();
}

py::object make_distance_weighting_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PyDistanceWeighting> base(py::handle(), "DistanceWeighting");
  base.attr("__module__") = py::str("transfer");

  py::class_<PyDistanceWeighting_Constant, PyDistanceWeighting> constant(base, "Constant", "Constant()\n--\n\n",
                                                                         py::is_final());
  constant.def(py::init([] { return PyDistanceWeighting_Constant{{PyDistanceWeighting::Tag::Constant}}; }));
  add_empty_tuple_protocol(constant);

  py::class_<PyDistanceWeighting_InverseDistance, PyDistanceWeighting> inverse(
      base, "InverseDistance", "InverseDistance(exponent)\n--\n\n", py::is_final());
  inverse.def(py::init([](py::handle exponent) {
                return PyDistanceWeighting_InverseDistance{
                    {PyDistanceWeighting::Tag::InverseDistance, float_arg(exponent, "exponent")}};
              }),
              py::arg("exponent"));
  inverse.def_property_readonly("exponent", [](const PyDistanceWeighting_InverseDistance& w) { return w.exponent; });
  inverse.attr("__match_args__") = py::make_tuple("exponent");

  py::class_<PyDistanceWeighting_Gaussian, PyDistanceWeighting> gaussian(base, "Gaussian", "Gaussian()\n--\n\n",
                                                                         py::is_final());
  gaussian.def(py::init([] { return PyDistanceWeighting_Gaussian{{PyDistanceWeighting::Tag::Gaussian}}; }));
  add_empty_tuple_protocol(gaussian);
  construct_on_new(constant);
  construct_on_new(inverse);
  construct_on_new(gaussian);

  // The variants are the only subclasses: the base is closed once they exist.
  auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
  type->tp_flags &= ~Py_TPFLAGS_BASETYPE;
  PyType_Modified(type);
  forbid_instantiation(base);
  return base;
}

void fill_transfer_module(py::module_& m) {
  // ConservativeP0 and ConstantPiecewise are added here, before DistanceWeighting, and
  // InverseDistance and MovingLeastSquares after it, once field expressions convert from Python.
  add_attribute(m, "DistanceWeighting", distance_weighting_class());
}

}  // namespace

py::handle distance_weighting_class() { return class_object<&make_distance_weighting_class>(); }

int transfer_module_exec(PyObject* module) { return run_module_body(module, &fill_transfer_module); }

}  // namespace velkran::python
