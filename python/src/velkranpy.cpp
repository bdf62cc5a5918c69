// The extension module velkranpy: three module definitions for multi-phase initialisation (the
// top module and the submodules `sel` and `transfer`) and the body of the top module.
//
// Importing velkranpy runs PyInit_velkranpy, which only hands the interpreter the definition;
// the body below runs when the interpreter executes the module. The submodules are built from
// their own definitions once per process and reused by later imports; they are attributes of the
// top module, not entries of sys.modules.
#include <Python.h>
#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>

#include "pyfield.h"
#include "pyfields.h"
#include "pygroups.h"
#include "pyoverlay_operation.h"
#include "pyumesh.h"
#include "select.h"
#include "selection_result.h"
#include "submodules.h"
#include "support/module_attrs.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

int top_module_exec(PyObject* module);

int sel_exec_slot(PyObject* m) { return sel_module_exec(m); }
int transfer_exec_slot(PyObject* m) { return transfer_module_exec(m); }

PyModuleDef_Slot top_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&top_module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};
PyModuleDef_Slot sel_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&sel_exec_slot)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};
PyModuleDef_Slot transfer_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&transfer_exec_slot)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef top_def = {
    PyModuleDef_HEAD_INIT,
    "velkranpy",
    "Unstructured meshes with per-element fields.\n"
    "Built in C++ on a process-wide thread pool; NumPy arrays in, NumPy arrays out.\n"
    "Submodules: sel (selections) and transfer (field transfer operators).",
    0, nullptr, top_slots, nullptr, nullptr, nullptr,
};
PyModuleDef sel_def = {PyModuleDef_HEAD_INIT, "sel", "", 0, nullptr, sel_slots, nullptr, nullptr, nullptr};
PyModuleDef transfer_def = {PyModuleDef_HEAD_INIT, "transfer", "", 0, nullptr, transfer_slots, nullptr, nullptr, nullptr};

// One submodule object per definition and process, built in the interpreter that built modules
// from the definition first. The cell is once-only: a second thread needing the module waits for
// the first to finish building it.
struct SubmoduleCache {
  explicit constexpr SubmoduleCache(PyModuleDef* d) : def(d) {}
  PyModuleDef* def;
  std::atomic<std::int64_t> interpreter{-1};
  py::gil_safe_call_once_and_store<py::object> module;
};
SubmoduleCache sel_cache{&sel_def};
SubmoduleCache transfer_cache{&transfer_def};

py::object build_submodule(SubmoduleCache& cache) {
  const std::int64_t here = PyInterpreterState_GetID(PyInterpreterState_Get());
  std::int64_t first = -1;
  if (!cache.interpreter.compare_exchange_strong(first, here) && first != here) {
    throw py::import_error("velkranpy submodules cannot be loaded in more than one interpreter per process");
  }
  return cache.module
      .call_once_and_store_result([&] {
        py::object spec =
            py::module_::import("importlib.machinery").attr("ModuleSpec")(cache.def->m_name, py::none());
        auto m = py::reinterpret_steal<py::object>(PyModule_FromDefAndSpec(cache.def, spec.ptr()));
        if (!m) throw py::error_already_set();
        if (PyModule_ExecDef(m.ptr(), cache.def) != 0) throw py::error_already_set();
        return m;  // kept for the life of the process
      })
      .get_stored();
}

void add_submodule(py::module_& top, SubmoduleCache& cache) {
  py::object sub = build_submodule(cache);
  std::string full = py::str(sub.attr("__name__"));
  const auto dot = full.rfind('.');
  const std::string short_name = dot == std::string::npos ? full : full.substr(dot + 1);
  add_attribute(top, short_name.c_str(), sub);
}

void fill_top_module(py::module_& top) {
  add_submodule(top, sel_cache);
  add_submodule(top, transfer_cache);
  add_attribute(top, "OverlayOperation", overlay_operation_class());
  add_attribute(top, "UMesh", umesh_class());
  add_attribute(top, "Field", field_class());
  add_attribute(top, "FieldRef", field_ref_class());
  add_attribute(top, "FieldsMapping", fields_mapping_class());
  add_attribute(top, "GroupRef", group_ref_class());
  add_attribute(top, "GroupsMapping", groups_mapping_class());
  add_attribute(top, "Selection", selection_class());
  add_attribute(top, "SelectionResult", selection_result_class());
  add_attribute(top, "build_cmesh", build_cmesh_function(top));
  // The geometric quantities, ready to combine into expressions.
  using fields::FieldExpr;
  add_attribute(top, "C", PyField::into_pyobject(FieldExpr::centroid()));
  add_attribute(top, "X", PyField::into_pyobject(FieldExpr::x()));
  add_attribute(top, "Y", PyField::into_pyobject(FieldExpr::y()));
  add_attribute(top, "Z", PyField::into_pyobject(FieldExpr::z()));
  add_attribute(top, "M", PyField::into_pyobject(FieldExpr::measure()));
  add_attribute(top, "Normal", PyField::into_pyobject(FieldExpr::normal()));
  add_attribute(top, "Nx", PyField::into_pyobject(FieldExpr::nx()));
  add_attribute(top, "Ny", PyField::into_pyobject(FieldExpr::ny()));
  add_attribute(top, "Nz", PyField::into_pyobject(FieldExpr::nz()));
}

int top_module_exec(PyObject* module) { return run_module_body(module, &fill_top_module); }

}  // namespace

}  // namespace velkran::python

PyMODINIT_FUNC PyInit_velkranpy() { return PyModuleDef_Init(&velkran::python::top_def); }
PyMODINIT_FUNC PyInit_sel() { return PyModuleDef_Init(&velkran::python::sel_def); }
PyMODINIT_FUNC PyInit_transfer() { return PyModuleDef_Init(&velkran::python::transfer_def); }
