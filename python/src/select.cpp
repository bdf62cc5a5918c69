// The Selection class, the `sel` submodule and the selector conversion.
#include "select.h"

#include <array>
#include <string>
#include <vector>

#include "element.h"
#include "element_ids.h"
#include "select/selection_text.h"
#include "submodules.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/function_object.h"
#include "support/module_attrs.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

using select::BinarayExpr;
using select::CentroidSelection;
using select::ElementSelection;
using select::GroupSelection;
using select::NodeSelection;
using select::NotExpr;
using select::Selection;
using select::SelectionOp;

namespace {

// Message of the TypeError that extract_selector raises when the argument matches none of the
// accepted selector forms.
constexpr const char* kSelectorError =
    "expected a Selection expression, a group name, or a dict of element ids {\"ETYPE\": [indices]}";

// --- arguments -----------------------------------------------------------------------------------

// Walks the items of a sequence argument (a str is refused), raising TypeError naming `param`
// when `obj` is not one. Items are taken one by one, whatever length the sequence announces.
template <class F>
void for_each_item(py::handle obj, std::string_view param, std::string_view expected, F&& f) {
  // A str is itself a sequence of characters, so it is refused here explicitly; without this check
  // "abc" would be walked as three one-character items.
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) {
    argument_error(param, std::string("expected ") + std::string(expected) + ", got " + type_name(obj));
  }
  // PyObject_GetIter returns a new reference, hence reinterpret_steal; a TypeError from it is
  // raised again with the parameter named.
  py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(obj.ptr()));
  if (!it) rethrow_naming(param);
  while (PyObject* raw = PyIter_Next(it.ptr())) f(py::reinterpret_steal<py::object>(raw));
  // PyIter_Next returns null both at the end and on an error, and only a pending Python error
  // tells them apart, so it is checked after the loop.
  if (PyErr_Occurred()) throw py::error_already_set();
}

// Exactly N numbers from any sequence (a list, a tuple, a one-dimensional array, ...).
template <std::size_t N>
std::array<double, N> coords_arg(py::handle obj, std::string_view param) {
  // Unlike for_each_item, this accepts a str; for N = 3 the text "abc" passes the length check and
  // then fails in float_arg on its first item.
  if (!PySequence_Check(obj.ptr())) {
    argument_error(param, "expected a sequence of " + std::to_string(N) + " numbers, got " + type_name(obj));
  }
  // PySequence_Size returns -1 with an error set when the object has no length.
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) rethrow_naming(param);
  // The count must match exactly: for N = 3, a two-item list raises ValueError "argument 'min':
  // expected a sequence of length 3, got length 2".
  if (static_cast<std::size_t>(n) != N) {
    argument_value_error(param, "expected a sequence of length " + std::to_string(N) + ", got length " +
                                    std::to_string(n));
  }
  std::array<double, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    // PySequence_GetItem returns a new reference, so it is stolen; a null result carries the error
    // raised by the sequence's own item access.
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj.ptr(), static_cast<Py_ssize_t>(k)));
    if (!item) throw py::error_already_set();
    // Each item goes through float_arg, so any object it converts is accepted, and a failing item
    // raises TypeError naming the whole parameter.
    out[k] = float_arg(item, param);
  }
  return out;
}

// Node numbers in the order given, repeats kept.
std::vector<std::uint64_t> node_ids_arg(py::handle obj) {
  // When NumPy is imported, an object that as_array_of accepts as a one-dimensional uint64 array
  // is copied whole; anything else falls through to item-by-item conversion.
  if (numpy_loaded()) {
    if (auto a = as_array_of<std::uint64_t>(obj, 1)) return copy_from_numpy<std::uint64_t>(*a).to_vec();
  }
  std::vector<std::uint64_t> out;
  // Each item must pass unsigned_arg, so a negative number or a non-integer raises an error that
  // names 'ids'.
  for_each_item(obj, "ids", "a sequence of non-negative integers",
                [&](py::handle item) { out.push_back(unsigned_arg(item, "ids")); });
  return out;
}

// Every name is read before any is looked up, so a non-str item is reported first.
std::vector<mesh::ElementType> types_arg(py::handle obj) {
  std::vector<std::string> names;
  for_each_item(obj, "types_str", "a sequence of str",
                [&](py::handle item) { names.push_back(utf8_str_arg(item, "types_str")); });
  std::vector<mesh::ElementType> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(str_to_etype(n));
  return out;
}

// --- the nodes the constructors build ------------------------------------------------------------

Selection all_node() { return ElementSelection{ElementSelection::All{}}; }

// Only a dict or a dict subclass is accepted; any other mapping raises TypeError before
// PyElementIds::from_dict runs.
Selection ids_node(py::handle eids) {
  if (!PyDict_Check(eids.ptr())) argument_error("eids", "expected dict, got " + type_name(eids));
  return ElementSelection{ElementSelection::InIds{PyElementIds::from_dict(eids)}};
}

// An empty sequence of names gives a Types node with an empty list of types.
Selection types_node(py::handle types_str) { return ElementSelection{ElementSelection::Types{types_arg(types_str)}}; }

// utf8_str_arg turns a name holding lone surrogates into a TypeError that names 'name'.
Selection group_node(py::handle name) {
  return GroupSelection{GroupSelection::IncludeGroup{utf8_str_arg(name, "name")}};
}

Selection exclude_group_node(py::handle name) {
  return GroupSelection{GroupSelection::ExcludeGroup{utf8_str_arg(name, "name")}};
}

// Both corners are read and checked for length before the node is built; no relation between lo
// and hi is enforced here.
Selection bbox_node(py::handle min, py::handle max) {
  auto lo = coords_arg<3>(min, "min");
  auto hi = coords_arg<3>(max, "max");
  return CentroidSelection{CentroidSelection::BBox{lo, hi}};
}

// The two-dimensional form: each corner must hold exactly two numbers.
Selection rect_node(py::handle min, py::handle max) {
  auto lo = coords_arg<2>(min, "min");
  auto hi = coords_arg<2>(max, "max");
  return CentroidSelection{CentroidSelection::Rect{lo, hi}};
}

// The centre is read before the radius, so a bad centre is the error reported; the radius is
// passed on as float_arg gives it.
Selection sphere_node(py::handle center, py::handle r) {
  auto c = coords_arg<3>(center, "center");
  return CentroidSelection{CentroidSelection::Sphere{c, float_arg(r, "r")}};
}

Selection circle_node(py::handle center, py::handle r) {
  auto c = coords_arg<2>(center, "center");
  return CentroidSelection{CentroidSelection::Circle{c, float_arg(r, "r")}};
}

// The node-position form of bbox; `all` goes through bool_arg, so only a bool or a numpy.bool_ is
// accepted, never an int.
Selection nbbox_node(py::handle min, py::handle max, py::handle all) {
  auto lo = coords_arg<3>(min, "min");
  auto hi = coords_arg<3>(max, "max");
  return NodeSelection{NodeSelection::BBox{bool_arg(all, "all"), lo, hi}};
}

Selection nrect_node(py::handle min, py::handle max, py::handle all) {
  auto lo = coords_arg<2>(min, "min");
  auto hi = coords_arg<2>(max, "max");
  return NodeSelection{NodeSelection::Rect{bool_arg(all, "all"), lo, hi}};
}

// Arguments are read in the order centre, radius, flag, so the first bad one is the one reported.
Selection nsphere_node(py::handle center, py::handle r, py::handle all) {
  auto c = coords_arg<3>(center, "center");
  const double radius = float_arg(r, "r");
  return NodeSelection{NodeSelection::Sphere{bool_arg(all, "all"), c, radius}};
}

Selection ncircle_node(py::handle center, py::handle r, py::handle all) {
  auto c = coords_arg<2>(center, "center");
  const double radius = float_arg(r, "r");
  return NodeSelection{NodeSelection::Circle{bool_arg(all, "all"), c, radius}};
}

// Node ids keep their order and repeats; the flag is read after the list.
Selection nids_node(py::handle ids, py::handle all) {
  auto list = node_ids_arg(ids);
  return NodeSelection{NodeSelection::Ids{bool_arg(all, "all"), std::move(list)}};
}

// A `sel` function builds its node; the chaining method of the same name ands it to the receiver.
template <auto build>
struct Constructor;

// The partial specialisation deduces the builder's parameter list, so both wrappers take exactly
// the builder's py::handle arguments and pybind11 binds them by those types.
template <class... Args, Selection (*build)(Args...)>
struct Constructor<build> {
  static py::object function(Args... args) { return PySelection::into_pyobject(build(args...)); }
  // The receiver's tree is shared, not copied: the new And node points at the receiver's existing
  // node and at the newly built one, so s.bbox(lo, hi) gives the same tree as s & sel.bbox(lo,
  // hi).
  static py::object method(const PySelection& self, Args... args) {
    Selection node = build(args...);
    return PySelection::into_pyobject(BinarayExpr{SelectionOp::And, self.selection(), select::share(std::move(node))});
  }
};

// --- the Selection class -------------------------------------------------------------------------

py::object combine(py::handle a, py::handle b, SelectionOp op) {
  // Returning NotImplemented when either side is not a Selection lets Python try the other
  // operand's reflected operator, and raise TypeError if none applies.
  if (!py::isinstance<PySelection>(a) || !py::isinstance<PySelection>(b)) {
    return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  }
  // The shared nodes of both operands become children of one new binary node; neither subtree is
  // copied.
  return PySelection::into_pyobject(
      BinarayExpr{op, a.cast<const PySelection&>().selection(), b.cast<const PySelection&>().selection()});
}

py::str selection_str(const PySelection& self) {
  const std::string text = mesh::debug_string(*self.selection(), true);
  // The string is built from a pointer and a length, so embedded NUL bytes are kept.
  return py::str(text.data(), text.size());
}

py::object make_selection_class() {
  // Docstrings are given whole: a text signature line, then the documentation.
  py::options options;
  options.disable_function_signatures();

  // py::is_final stops Python code from subclassing Selection.
  py::class_<PySelection> cls(py::handle(), "Selection", py::is_final());
  cls.def("__str__", &selection_str, "__str__($self, /)\n--\n\n");
  // With py::is_operator, a failed argument conversion yields NotImplemented as well, so
  // `selection & 3` ends in Python's own TypeError.
  cls.def("__and__", [](py::handle a, py::handle b) { return combine(a, b, SelectionOp::And); }, py::is_operator());
  cls.def("__or__", [](py::handle a, py::handle b) { return combine(a, b, SelectionOp::Or); }, py::is_operator());
  cls.def("__xor__", [](py::handle a, py::handle b) { return combine(a, b, SelectionOp::Xor); }, py::is_operator());
  cls.def("__sub__", [](py::handle a, py::handle b) { return combine(a, b, SelectionOp::Diff); }, py::is_operator());
  // Negation wraps the receiver's shared node in a NotExpr without copying it.
  cls.def("__invert__",
          [](const PySelection& self) { return PySelection::into_pyobject(NotExpr{self.selection()}); });
  // The class offers no chaining form of all, ids or types; those exist only as functions of the
  // sel submodule.
  cls.def("bbox", &Constructor<&bbox_node>::method, py::arg("min"), py::arg("max"), "bbox($self, min, max)\n--\n\n");
  cls.def("circle", &Constructor<&circle_node>::method, py::arg("center"), py::arg("r"),
          "circle($self, center, r)\n--\n\n");
  cls.def("exclude_group", &Constructor<&exclude_group_node>::method, py::arg("name"),
          "exclude_group($self, name)\n--\n\n");
  cls.def("group", &Constructor<&group_node>::method, py::arg("name"), "group($self, name)\n--\n\n");
  cls.def("nbbox", &Constructor<&nbbox_node>::method, py::arg("min"), py::arg("max"), py::arg("all"),
          "nbbox($self, min, max, all)\n--\n\n");
  cls.def("ncircle", &Constructor<&ncircle_node>::method, py::arg("center"), py::arg("r"), py::arg("all"),
          "ncircle($self, center, r, all)\n--\n\n");
  cls.def("nids", &Constructor<&nids_node>::method, py::arg("ids"), py::arg("all"), "nids($self, ids, all)\n--\n\n");
  cls.def("nrect", &Constructor<&nrect_node>::method, py::arg("min"), py::arg("max"), py::arg("all"),
          "nrect($self, min, max, all)\n--\n\n");
  cls.def("nsphere", &Constructor<&nsphere_node>::method, py::arg("center"), py::arg("r"), py::arg("all"),
          "nsphere($self, center, r, all)\n--\n\nThis method filters upon nodes position.");
  cls.def("rect", &Constructor<&rect_node>::method, py::arg("min"), py::arg("max"), "rect($self, min, max)\n--\n\n");
  cls.def("sphere", &Constructor<&sphere_node>::method, py::arg("center"), py::arg("r"),
          "sphere($self, center, r)\n--\n\n");
  // Set explicitly so that the class reports itself as velkranpy.Selection.
  cls.attr("__module__") = py::str("velkranpy");
  // Selection objects are made only through into_pyobject: by the sel functions, the chaining
  // methods and the operators.
  forbid_instantiation(cls);
  return cls;
}

// --- the sel submodule ---------------------------------------------------------------------------

// A function of the submodule: bound to it, its __module__ the submodule's name.
template <class F, class... Extra>
void add_function(py::module_& m, const char* name, F&& f, Extra&&... extra) {
  // py::sibling(None) chains no existing attribute as an overload, so each name is bound to this
  // single function.
  py::cpp_function fn(std::forward<F>(f), py::name(name), py::scope(m), py::sibling(py::none()),
                      std::forward<Extra>(extra)...);
  add_attribute(m, name, module_function(m, fn));
}

void fill_sel_module(py::module_& m) {
  py::options options;
  // As for the class, each docstring supplies its own text signature line.
  options.disable_function_signatures();
  // all takes no argument and builds the node that selects every element.
  add_function(m, "all", &Constructor<&all_node>::function, "all()\n--\n\n");
  add_function(m, "bbox", &Constructor<&bbox_node>::function, py::arg("min"), py::arg("max"), "bbox(min, max)\n--\n\n");
  add_function(m, "circle", &Constructor<&circle_node>::function, py::arg("center"), py::arg("r"),
               "circle(center, r)\n--\n\n");
  add_function(m, "exclude_group", &Constructor<&exclude_group_node>::function, py::arg("name"),
               "exclude_group(name)\n--\n\n");
  add_function(m, "group", &Constructor<&group_node>::function, py::arg("name"), "group(name)\n--\n\n");
  add_function(m, "ids", &Constructor<&ids_node>::function, py::arg("eids"), "ids(eids)\n--\n\n");
  add_function(m, "nbbox", &Constructor<&nbbox_node>::function, py::arg("min"), py::arg("max"), py::arg("all"),
               "nbbox(min, max, all)\n--\n\n");
  add_function(m, "ncircle", &Constructor<&ncircle_node>::function, py::arg("center"), py::arg("r"), py::arg("all"),
               "ncircle(center, r, all)\n--\n\n");
  add_function(m, "nids", &Constructor<&nids_node>::function, py::arg("ids"), py::arg("all"), "nids(ids, all)\n--\n\n");
  add_function(m, "nrect", &Constructor<&nrect_node>::function, py::arg("min"), py::arg("max"), py::arg("all"),
               "nrect(min, max, all)\n--\n\n");
  add_function(m, "nsphere", &Constructor<&nsphere_node>::function, py::arg("center"), py::arg("r"), py::arg("all"),
               "nsphere(center, r, all)\n--\n\nThis method filters upon nodes position.");
  add_function(m, "rect", &Constructor<&rect_node>::function, py::arg("min"), py::arg("max"), "rect(min, max)\n--\n\n");
  add_function(m, "sphere", &Constructor<&sphere_node>::function, py::arg("center"), py::arg("r"),
               "sphere(center, r)\n--\n\n");
  add_function(m, "types", &Constructor<&types_node>::function, py::arg("types_str"), "types(types_str)\n--\n\n");
}

}  // namespace

// class_object runs make_selection_class on the first call and returns the same class object on
// later calls.
py::handle selection_class() { return class_object<&make_selection_class>(); }

py::object PySelection::into_pyobject(Selection s) {
  // The node is moved into shared ownership before it is wrapped, so combining this Selection
  // later reuses the node instead of copying it.
  return new_object(&selection_class, PySelection(select::share(std::move(s))));
}

// run_module_body runs fill_sel_module on the module and reports the outcome with the exec-slot
// convention of 0 or -1.
int sel_module_exec(PyObject* module) { return run_module_body(module, &fill_sel_module); }

// --- selector conversion -------------------------------------------------------------------------

bool is_wildcard(py::handle obj) {
  // The tuples being examined, innermost last, each with the position of its current item.
  std::vector<std::pair<PyObject*, Py_ssize_t>> open;
  PyObject* o = obj.ptr();
  for (;;) {
    // A non-empty tuple is entered: it is pushed with position 0 and its first item is tested
    // next, so ((None,), None) reaches a stack depth of 2 before the first None is tested.
    if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) > 0) {
      open.emplace_back(o, 0);
      o = PyTuple_GET_ITEM(o, 0);
      continue;
    }
    // None and Ellipsis count as wildcards by identity; any other object that is not a slice does
    // not.
    bool wildcard = o == Py_None || o == Py_Ellipsis;
    if (PySlice_Check(o)) {
      const auto* s = reinterpret_cast<const PySliceObject*>(o);
      // Only start and stop matter: slice(None, None, 2) is a wildcard, slice(0, None) is not.
      wildcard = s->start == Py_None && s->stop == Py_None;
    }
    if (!wildcard) return false;  // an empty tuple lands here too
    // On to the next item of the innermost tuple that has one.
    for (;;) {
      // Every open tuple is exhausted, so every leaf was a wildcard.
      if (open.empty()) return true;
      auto& [tuple, i] = open.back();
      // The innermost tuple advances; past its last item it is popped and its parent advances, so
      // for (None, (Ellipsis,), slice(None)) the end of the inner tuple moves the outer position
      // from 1 to 2.
      if (++i < PyTuple_GET_SIZE(tuple)) {
        o = PyTuple_GET_ITEM(tuple, i);
        break;
      }
      open.pop_back();
    }
  }
}

Selector extract_selector(py::handle obj) {
  // A Selection gives its shared node as is, not evaluated.
  if (py::isinstance<PySelection>(obj)) return obj.cast<const PySelection&>().selection();
  // A dict is converted whole by PyElementIds::from_dict.
  if (PyDict_Check(obj.ptr())) return PyElementIds::from_dict(obj);
  if (PyUnicode_Check(obj.ptr())) {
    Py_ssize_t n = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(obj.ptr(), &n)) {
      // The name is copied with its byte length, so a name that holds NUL characters stays whole.
      return select::share(GroupSelection{GroupSelection::IncludeGroup{std::string(utf8, static_cast<std::size_t>(n))}});
    }
    PyErr_Clear();  // lone surrogates: no group can bear that name
  } else if (is_wildcard(obj)) {
    // Any wildcard gives the same node as sel.all().
    return select::share(all_node());
  }
  // Reached for every other type, and for a str that cannot be encoded as UTF-8.
  throw py::type_error(kSelectorError);
}

}  // namespace velkran::python
