// The `transfer` submodule: the transfer operator classes and the distance weightings of the
// moving-least-squares transfer. Constant and Gaussian weightings behave as empty tuples (length
// 0, every index out of range); all three variants take part in structural pattern matching.
#include "pytransfer.h"

#include <memory>
#include <string>

#include "element.h"
#include "field_names.h"
#include "fields/mesh_eval.h"
#include "mesh/debug_text.h"
#include "pyfield.h"
#include "pyumesh.h"
#include "submodules.h"
#include "support/args.h"
#include "support/class_object.h"
#include "support/module_attrs.h"
#include "support/numpy_arrays.h"
#include "tools/transfer/operator.h"

namespace py = pybind11;

namespace velkran::python {

// Each tag maps to its core weighting; only InverseDistance carries a parameter, its exponent.
tools::transfer::DistanceWeighting PyDistanceWeighting::to_core() const {
  switch (tag) {
    case Tag::Constant: return tools::transfer::DistanceWeighting::constant();
    case Tag::InverseDistance: return tools::transfer::DistanceWeighting::inverse_distance(exponent);
    case Tag::Gaussian: return tools::transfer::DistanceWeighting::gaussian();
  }
  // Reached only if `tag` holds a value outside the three enumerators, which then yields the
  // constant weighting.
  return tools::transfer::DistanceWeighting::constant();
}

namespace {

namespace transfer = tools::transfer;

// --- DistanceWeighting ----------------------------------------------------------------------------

// Item access of the variants without data: the index is read, then nothing is there.
py::object no_item(py::handle, py::handle index) {
  (void)unsigned_arg(index, "idx");
  // The index is converted first, so an argument unsigned_arg rejects fails with that error, while
  // any accepted index, 0 included, raises IndexError with the message of an empty tuple.
  throw py::index_error("tuple index out of range");
}

template <class Variant>
void add_empty_tuple_protocol(py::class_<Variant, PyDistanceWeighting>& cls) {
  // The length is always 0, matching the empty __match_args__ below.
  cls.def("__len__", [](const Variant&) { return 0; }, "__len__($self, /)\n--\n\n");
  cls.def("__getitem__", &no_item, py::arg("idx"), "__getitem__($self, idx, /)\n--\n\n");
  // An empty __match_args__ lets `case Constant():` match while refusing positional sub-patterns.
  cls.attr("__match_args__") = py::tuple();
}

// A variant without data, made whole by its __new__.
template <class Variant, PyDistanceWeighting::Tag tag>
void add_plain_variant(py::class_<Variant, PyDistanceWeighting>& cls) {
  // `cls` is ignored: the variant is final, so it is always the class itself, and the tag comes
  // from the template argument.
  cls.def_static("__new__", [](py::handle /*cls*/) {
    return py::cast(Variant{{tag}}, py::return_value_policy::move);
  }, py::arg("cls"));
  add_empty_tuple_protocol(cls);
  seal_new(cls);
}

py::object make_distance_weighting_class() {
  py::options options;
  options.disable_function_signatures();

  // The base is created without is_final so the three variants can derive from it; it is closed
  // further down, once they exist.
  py::class_<PyDistanceWeighting> base(py::handle(), "DistanceWeighting");
  base.attr("__module__") = py::str("transfer");

  using Tag = PyDistanceWeighting::Tag;
  // Created in the base's scope, so the variant is reached as DistanceWeighting.Constant.
  py::class_<PyDistanceWeighting_Constant, PyDistanceWeighting> constant(base, "Constant", "Constant()\n--\n\n",
                                                                         py::is_final());
  add_plain_variant<PyDistanceWeighting_Constant, Tag::Constant>(constant);

  py::class_<PyDistanceWeighting_InverseDistance, PyDistanceWeighting> inverse(
      base, "InverseDistance", "InverseDistance(exponent)\n--\n\n", py::is_final());
  // The exponent is only converted by float_arg; no range check is made here.
  inverse.def_static("__new__", [](py::handle /*cls*/, py::handle exponent) {
    return py::cast(PyDistanceWeighting_InverseDistance{{Tag::InverseDistance, float_arg(exponent, "exponent")}},
                    py::return_value_policy::move);
  }, py::arg("cls"), py::arg("exponent"));
  inverse.def_property_readonly("exponent", [](const PyDistanceWeighting_InverseDistance& w) { return w.exponent; });
  // `case InverseDistance(p):` binds `p` to the exponent.
  inverse.attr("__match_args__") = py::make_tuple("exponent");
  seal_new(inverse);

  py::class_<PyDistanceWeighting_Gaussian, PyDistanceWeighting> gaussian(base, "Gaussian", "Gaussian()\n--\n\n",
                                                                         py::is_final());
  add_plain_variant<PyDistanceWeighting_Gaussian, Tag::Gaussian>(gaussian);

  // The base is never made; the variants are its only subclasses, so it is closed once they exist,
  // and immutable like them.
  forbid_instantiation(base);
  // Clearing BASETYPE after the variants exist keeps Python code from adding a fourth subclass,
  // IMMUTABLETYPE blocks assignment to the type's attributes, and PyType_Modified makes CPython
  // drop what it cached about the type before the flag change.
  auto* type = reinterpret_cast<PyTypeObject*>(base.ptr());
  type->tp_flags &= ~Py_TPFLAGS_BASETYPE;
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  PyType_Modified(type);
  return base;
}

// --- the transfer operators -----------------------------------------------------------------------

transfer::FieldNature nature_arg(py::handle extensive) {
  // True gives Extensive; the default False gives Intensive.
  return bool_arg(extensive, "extensive") ? transfer::FieldNature::Extensive : transfer::FieldNature::Intensive;
}

// The first arguments of every constructor after the class, in signature order: the two meshes.
struct MeshPair {
  // These reference the C++ objects inside the Python meshes, so they are valid only while the
  // constructor call holds the argument handles.
  PyUMesh& src;
  PyUMesh& tgt;
};
MeshPair mesh_pair(py::handle src_mesh, py::handle tgt_mesh) {
  // The source is converted in its own statement first, so a call with two bad meshes reports
  // `src_mesh`.
  auto& src = umesh_arg(src_mesh, "src_mesh");
  return {src, umesh_arg(tgt_mesh, "tgt_mesh")};
}

// Builds the operator from the two meshes as they are now, each read for the duration of the build
// (released target first), and makes the object around it.
template <class T>
py::object build_operator(py::handle src_mesh, const MeshPair& meshes, const transfer::TransferMethod& method,
                          double def_val) {
  // Both shared borrows are released when the lambda returns, target first as the reverse of
  // construction order, before the Python object is made.
  auto op = [&] {
    auto source = meshes.src.read(OnConflict::Fatal);
    auto target = meshes.tgt.read(OnConflict::Fatal);
    // The operator is held const through a shared pointer, so the Field expressions made by
    // __call__ can hold the same operator as the object.
    return std::make_shared<const transfer::TransferOperator>(
        transfer::TransferOperator::create(source.checked(Reads::Topology).view(),
                                            target.checked(Reads::Topology).view(), method));
  }();
  T value;
  value.op = std::move(op);
  // Only the source mesh is kept; eval and __call__ read it again at each call, while apply_update
  // is given the target explicitly.
  value.src_mesh = py::reinterpret_borrow<py::object>(src_mesh);
  value.def_val = def_val;
  return py::cast(std::move(value), py::return_value_policy::move);
}

// The values of `expr` on the operator's source mesh, with the dimension inferred from the
// expression: a snapshot the operator is then applied to.
mesh::FieldBase source_values(const PyTransferOperator& self, fields::FieldExpr expr) {
  auto read = self.src_mesh.cast<PyUMesh&>().read(OnConflict::Fatal);
  // Only the parts of the mesh the expression reads are required.
  const auto& m = read.checked(reads_of(expr));
  return fields::eval_source(m, std::move(expr));
}

// {type name: values} for every target block type of the operator, in element-type order.
py::dict transfer_eval(const PyTransferOperator& self, py::handle expr, py::handle extensive) {
  const auto nature = nature_arg(extensive);
  auto e = PyField::try_from(expr);
  // The source values are taken at this moment, then the operator is applied to them with the
  // default value fixed at construction.
  mesh::FieldBase out = self.op->apply(source_values(self, std::move(e)), nature, self.def_val);
  py::dict result;
  // Each target block's values are moved into a NumPy array keyed by the block's type name.
  for (auto& [t, values] : out.map) result[etype_to_str(t)] = into_numpy(std::move(values));
  return result;
}

// A Field that applies the operator to the values `expr` has now, wherever it is evaluated.
py::object transfer_expr(const PyTransferOperator& self, py::handle expr, py::handle extensive) {
  const auto nature = nature_arg(extensive);
  auto e = PyField::try_from(expr);
  // A snapshot: later changes to the source mesh do not reach the returned Field.
  mesh::FieldBase values = source_values(self, std::move(e));
  return PyField::into_pyobject(
      fields::FieldExpr::transfer(std::move(values), self.op, self.op->target_dim, self.def_val, nature));
}

// Transfers the stored field `field_name` of `src_mesh` onto `tgt_mesh`. The target must be the
// mesh the operator was built for (the same block types and element counts); the core refuses any
// other before it stores anything.
void transfer_apply_update(const PyTransferOperator& self, py::handle src_mesh, py::handle field_name,
                           py::handle tgt_mesh, py::handle tgt_field_name, py::handle def_val, py::handle extensive) {
  // The arguments are converted in signature order, with the source read taken before the target
  // write.
  auto source = umesh_arg(src_mesh, "src_mesh").read();
  const std::string name = str_arg(field_name, "field_name");
  auto target = umesh_arg(tgt_mesh, "tgt_mesh").write();
  // None stores the result under the source field's own name.
  const std::string target_name = tgt_field_name.is_none() ? name : str_arg(tgt_field_name, "tgt_field_name");
  const double default_value = float_arg(def_val, "def_val");
  const auto nature = nature_arg(extensive);
  const mesh::UMeshBase& src = source.checked(Reads::Fields);
  const auto values = src.field(name, std::nullopt);
  // An empty result from `field` means the field is missing from at least one block of the
  // source's topological dimension; stop ends the call before the target is touched.
  if (!values) {
    mesh::stop("field " + mesh::string_literal(name) +
               " is not stored on every block of the source mesh's topological dimension");
  }
  (void)self.op->apply_update(target.checked(Reads::Topology), target_name, *values, nature, default_value);
}

// The operator's debug text, with the flag set to true, is the str() of every operator class.
std::string transfer_str(const PyTransferOperator& self) { return mesh::debug_string(*self.op, true); }

// A CPython text-signature line shared by every class; ConservativeP0 appends its explanation to
// it.
constexpr const char* kApplyUpdateSignature =
    "apply_update($self, src_mesh, field_name, tgt_mesh, tgt_field_name=None, def_val=0.0, extensive=False)\n--\n\n";

// The members every operator class shares.
template <class T>
void add_operator_members(py::class_<T>& cls, const std::string& apply_update_doc) {
  // Each lambda takes the concrete class T and hands it to the shared function, which takes the
  // PyTransferOperator base.
  cls.def("eval", [](const T& self, py::handle expr, py::handle extensive) { return transfer_eval(self, expr, extensive); },
          py::arg("expr"), py::arg("extensive") = false, "eval($self, expr, extensive=False)\n--\n\n");
  cls.def("__call__",
          [](const T& self, py::handle expr, py::handle extensive) { return transfer_expr(self, expr, extensive); },
          py::arg("expr"), py::arg("extensive") = false, "__call__($self, expr, extensive=False)\n--\n\n");
  cls.def("apply_update",
          [](const T& self, py::handle src_mesh, py::handle field_name, py::handle tgt_mesh, py::handle tgt_field_name,
             py::handle def_val, py::handle extensive) {
            transfer_apply_update(self, src_mesh, field_name, tgt_mesh, tgt_field_name, def_val, extensive);
          },
          py::arg("src_mesh"), py::arg("field_name"), py::arg("tgt_mesh"), py::arg("tgt_field_name") = py::none(),
          py::arg("def_val") = 0.0, py::arg("extensive") = false, apply_update_doc.c_str());
  cls.def("__str__", [](const T& self) { return transfer_str(self); }, "__str__($self, /)\n--\n\n");
  cls.attr("__module__") = py::str("transfer");
  seal_new(cls);
}

// The two methods without parameters of their own: ConservativeP0 and ConstantPiecewise.
template <class T>
py::object make_plain_operator_class(const char* name, transfer::TransferMethod method,
                                     const std::string& apply_update_doc) {
  py::options options;
  options.disable_function_signatures();
  // For ConservativeP0 this gives "ConservativeP0(src_mesh, tgt_mesh, def_val=0.0)" followed by
  // the "--" separator line.
  const std::string doc = std::string(name) + "(src_mesh, tgt_mesh, def_val=0.0)\n--\n\n";
  py::class_<T> cls(py::handle(), name, doc.c_str(), py::is_final());
  // The method is captured by value, and each call builds a new operator from the meshes as they
  // are then.
  cls.def_static("__new__", [method](py::handle /*cls*/, py::handle src_mesh, py::handle tgt_mesh, py::handle def_val) {
    const MeshPair meshes = mesh_pair(src_mesh, tgt_mesh);
    const double d = float_arg(def_val, "def_val");
    return build_operator<T>(src_mesh, meshes, method, d);
  }, py::arg("cls"), py::arg("src_mesh"), py::arg("tgt_mesh"), py::arg("def_val") = 0.0);
  add_operator_members(cls, apply_update_doc);
  return cls;
}

py::object make_conservative_p0_class() {
  return make_plain_operator_class<PyConservativeP0>(
      "ConservativeP0", transfer::ConservativeP0{},
      std::string(kApplyUpdateSignature) +
          "Transfers a field defined on 2D source cells to the 2D target cells, weighted by the cell\n"
          "intersection measures. By default the transferred values are intensive (integral over the\n"
          "target cell divided by its measure); set `extensive=True` to keep the raw summed values.");
}

py::object make_constant_piecewise_class() {
  // The ConstantPiecewise method is built with centroid point location.
  return make_plain_operator_class<PyConstantPiecewise>(
      "ConstantPiecewise", transfer::ConstantPiecewise{transfer::PointLocation::Centroid}, kApplyUpdateSignature);
}

py::object make_inverse_distance_class() {
  py::options options;
  options.disable_function_signatures();
  py::class_<PyInverseDistance> cls(py::handle(), "InverseDistance",
                                    "InverseDistance(src_mesh, tgt_mesh, k=4, exponent=2.0, def_val=0.0)\n--\n\n",
                                    py::is_final());
  cls.def_static("__new__", [](py::handle /*cls*/, py::handle src_mesh, py::handle tgt_mesh, py::handle k,
                               py::handle exponent, py::handle def_val) {
    const MeshPair meshes = mesh_pair(src_mesh, tgt_mesh);
    // `k` defaults to 4 and is only checked to be an unsigned integer here.
    const std::uint64_t neighbours = unsigned_arg(k, "k");
    const double p = float_arg(exponent, "exponent");
    const double d = float_arg(def_val, "def_val");
    return build_operator<PyInverseDistance>(src_mesh, meshes, transfer::InverseDistance{neighbours, p}, d);
  }, py::arg("cls"), py::arg("src_mesh"), py::arg("tgt_mesh"), py::arg("k") = 4, py::arg("exponent") = 2.0,
     py::arg("def_val") = 0.0);
  add_operator_members(cls, kApplyUpdateSignature);
  return cls;
}

py::object make_moving_least_squares_class() {
  py::options options;
  options.disable_function_signatures();
  py::class_<PyMovingLeastSquares> cls(py::handle(), "MovingLeastSquares",
                                       "MovingLeastSquares(src_mesh, tgt_mesh, k=10, weighting=..., def_val=0.0)\n--\n\n",
                                       py::is_final());
  // Leaving `weighting` out means the constant kernel; None is not a weighting.
  py::object constant = distance_weighting_class().attr("Constant")();
  cls.def_static("__new__", [](py::handle /*cls*/, py::handle src_mesh, py::handle tgt_mesh, py::handle k,
                               py::handle weighting, py::handle def_val) {
    const MeshPair meshes = mesh_pair(src_mesh, tgt_mesh);
    const std::uint64_t neighbours = unsigned_arg(k, "k");
    // The check is against the base class, so any of the three variants passes; None, or any other
    // object, raises an argument error naming `weighting`.
    if (!py::isinstance(weighting, distance_weighting_class())) {
      argument_error("weighting", "expected DistanceWeighting, got " + type_name(weighting));
    }
    // The Python weighting is turned into the core kernel before the meshes are read.
    const auto kernel = weighting.cast<const PyDistanceWeighting&>().to_core();
    const double d = float_arg(def_val, "def_val");
    return build_operator<PyMovingLeastSquares>(src_mesh, meshes, transfer::MovingLeastSquares{neighbours, kernel}, d);
  }, py::arg("cls"), py::arg("src_mesh"), py::arg("tgt_mesh"), py::arg("k") = 10, py::arg("weighting") = constant,
     py::arg("def_val") = 0.0);
  add_operator_members(cls, kApplyUpdateSignature);
  return cls;
}

void fill_transfer_module(py::module_& m) {
  // Each class is built once per process by class_object and then added to the module.
  add_attribute(m, "ConservativeP0", class_object<&make_conservative_p0_class>());
  add_attribute(m, "ConstantPiecewise", class_object<&make_constant_piecewise_class>());
  // The weighting class comes from distance_weighting_class, so the module and the
  // MovingLeastSquares default share one class object.
  add_attribute(m, "DistanceWeighting", distance_weighting_class());
  add_attribute(m, "InverseDistance", class_object<&make_inverse_distance_class>());
  add_attribute(m, "MovingLeastSquares", class_object<&make_moving_least_squares_class>());
}

}  // namespace

py::handle distance_weighting_class() { return class_object<&make_distance_weighting_class>(); }

// The submodule's contents are added when the module executes.
int transfer_module_exec(PyObject* module) { return run_module_body(module, &fill_transfer_module); }

}  // namespace velkran::python
