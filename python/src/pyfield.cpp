// The Field class: operand conversion, arithmetic, functions of one value, component selection,
// comparisons into selections, and the text form.
#include "pyfield.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fields/field_expr_text.h"
#include "mesh/array_buffer.h"
#include "select.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

using fields::BinaryOp;
using fields::FieldExpr;
using fields::UnaryOp;

namespace {

constexpr const char* kNotConvertible = "Could not convert to PyField";

bool is_field(py::handle obj) { return py::isinstance<PyField>(obj); }

const FieldExpr& expr_of(py::handle obj) { return obj.cast<const PyField&>().expr(); }

// A str's text, or nothing for a str that cannot be UTF-8 (lone surrogates name no field).
std::optional<std::string> str_text(py::handle obj) {
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!utf8) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(n));
}

// The items of a sequence as floats, or nothing when one item (or the length) does not convert.
// Items are read by position up to the announced length, so a sequence without an end (a
// __getitem__ that never raises) cannot keep the loop going.
std::optional<mesh::ArrayF64> sequence_values(py::handle obj) {
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  mesh::ArrayBuffer<double> values;
  // The length is only what the object claims: room grows with the items actually read.
  mesh::reserve_buffer(values, static_cast<std::size_t>(std::min<Py_ssize_t>(n, 1 << 16)));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj.ptr(), i));
    if (!item) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
      PyErr_Clear();
      return std::nullopt;
    }
    const auto v = try_float(item);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  return mesh::ArrayF64::from_vec(std::move(values));
}

// --- building nodes ------------------------------------------------------------------------------

py::object binary(BinaryOp op, FieldExpr left, FieldExpr right) {
  return PyField::into_pyobject(FieldExpr::binary(op, std::move(left), std::move(right)));
}

// One handler for the forward and the reflected form of + - * /: the Field keeps its side and
// the other operand is converted; its conversion error is raised, so the other operand's own
// operator is never consulted.
template <BinaryOp op>
py::object forward(py::handle self, py::handle other) {
  return binary(op, expr_of(self), PyField::try_from(other));
}

template <BinaryOp op>
py::object reflected(py::handle self, py::handle other) {
  return binary(op, PyField::try_from(other), expr_of(self));
}

// ** and @ exist in the forward direction only: 2 ** f is the interpreter's TypeError. The
// modulus of the three-argument pow is accepted and ignored.
py::object power(py::handle self, py::handle other, py::handle /*modulus*/) {
  return binary(BinaryOp::Pow, expr_of(self), PyField::try_from(other));
}

template <UnaryOp op>
py::object unary(const PyField& self) {
  return PyField::into_pyobject(FieldExpr::unary(op, self.expr()));
}

py::object dot(const PyField& self, py::handle other) {
  FieldExpr right = PyField::try_from(other);
  return PyField::into_pyobject(FieldExpr::matmul(self.expr(), std::move(right)));
}

py::object component(const PyField& self, py::handle index) {
  const auto i = unsigned_arg(index, "index");
  return PyField::into_pyobject(FieldExpr::index(self.expr(), fields::ComponentList{static_cast<std::size_t>(i)}));
}

// Comparisons filter elements: the result is a Selection with the receiver on the left.
template <class Kind>
py::object compare(const PyField& self, py::handle other) {
  FieldExpr right = PyField::try_from(other);
  Kind kind;
  kind.left = fields::share(self.expr());
  kind.right = fields::share(std::move(right));
  return PySelection::into_pyobject(select::FieldSelection{std::move(kind)});
}

// Field(any): the whole object, made in __new__ (the class is sealed to it).
py::object field_new(py::handle /*cls*/, py::handle any) { return PyField::into_pyobject(PyField::try_from(any)); }

py::str field_str(const PyField& self) {
  const std::string text = mesh::debug_string(self.expr(), true);
  return py::str(text.data(), text.size());
}

py::object make_field_class() {
  // Docstrings are given whole: a text signature line, then the documentation.
  py::options options;
  options.disable_function_signatures();

  py::class_<PyField> cls(py::handle(), "Field", "Field(any)\n--\n\n", py::is_final());
  cls.def_static("__new__", &field_new, py::arg("cls"), py::pos_only(), py::arg("any"));
  cls.def("__str__", &field_str, "__str__($self, /)\n--\n\n");
  cls.def("__getitem__", &component, py::arg("index"), "__getitem__($self, index, /)\n--\n\n");
  cls.def("__add__", &forward<BinaryOp::Add>, py::is_operator());
  cls.def("__radd__", &reflected<BinaryOp::Add>, py::is_operator());
  cls.def("__sub__", &forward<BinaryOp::Sub>, py::is_operator());
  cls.def("__rsub__", &reflected<BinaryOp::Sub>, py::is_operator());
  cls.def("__mul__", &forward<BinaryOp::Mul>, py::is_operator());
  cls.def("__rmul__", &reflected<BinaryOp::Mul>, py::is_operator());
  cls.def("__truediv__", &forward<BinaryOp::Div>, py::is_operator());
  cls.def("__rtruediv__", &reflected<BinaryOp::Div>, py::is_operator());
  cls.def("__pow__", &power, py::arg("other"), py::arg("mod") = py::none(), py::is_operator());
  cls.def("__matmul__", &forward<BinaryOp::MatMul>, py::is_operator());
  cls.def("__lt__", &compare<select::FieldSelection::Lt>, py::is_operator());
  cls.def("__le__", &compare<select::FieldSelection::Leq>, py::is_operator());
  cls.def("__gt__", &compare<select::FieldSelection::Gt>, py::is_operator());
  cls.def("__ge__", &compare<select::FieldSelection::Geq>, py::is_operator());
  cls.def("abs", &unary<UnaryOp::Abs>, "abs($self)\n--\n\n");
  cls.def("cos", &unary<UnaryOp::Cos>, "cos($self)\n--\n\n");
  cls.def("dot", &dot, py::arg("other"), "dot($self, other)\n--\n\n");
  cls.def("exp", &unary<UnaryOp::Exp>, "exp($self)\n--\n\n");
  cls.def("ln", &unary<UnaryOp::Ln>, "ln($self)\n--\n\n");
  cls.def("log10", &unary<UnaryOp::Log10>, "log10($self)\n--\n\n");
  cls.def("sin", &unary<UnaryOp::Sin>, "sin($self)\n--\n\n");
  cls.def("sqrt", &unary<UnaryOp::Sqrt>, "sqrt($self)\n--\n\n");
  cls.def("square", &unary<UnaryOp::Square>, "square($self)\n--\n\n");
  cls.def("tan", &unary<UnaryOp::Tan>, "tan($self)\n--\n\n");
  // Comparisons build selections, so equality stays the interpreter's identity and a Field has
  // no hash. Item access picks components, which must not make a Field an endless sequence.
  cls.attr("__hash__") = py::none();
  cls.attr("__iter__") = py::none();
  cls.attr("__module__") = py::str("velkranpy");
  seal_new(cls);
  return cls;
}

}  // namespace

FieldExpr PyField::try_from(py::handle value) {
  if (is_field(value)) return expr_of(value);
  if (PyUnicode_Check(value.ptr())) {
    if (auto name = str_text(value)) return FieldExpr::field(std::move(*name));
    throw py::type_error(kNotConvertible);
  }
  // Without NumPy loaded no value can be an array; the check must not load it.
  const bool numpy = numpy_loaded();
  if (numpy) {
    if (auto a = as_array_of<double>(value, 0)) return FieldExpr::array(copy_from_numpy<double>(*a));
  }
  if (auto v = try_float(value)) return FieldExpr::scalar(*v);
  if (numpy) {
    if (auto a = as_array_of<double>(value, 1)) return FieldExpr::array(copy_from_numpy<double>(*a));
  }
  if (PySequence_Check(value.ptr())) {
    if (auto values = sequence_values(value)) return FieldExpr::array(std::move(*values));
  }
  throw py::type_error(kNotConvertible);
}

py::handle field_class() { return class_object<&make_field_class>(); }

py::object PyField::into_pyobject(FieldExpr expr) { return new_object(&field_class, PyField(std::move(expr))); }

FieldExpr field_arg(py::handle obj, const char* param) {
  if (!is_field(obj)) argument_error(param, "expected Field, got " + type_name(obj));
  return expr_of(obj);
}

}  // namespace velkran::python
