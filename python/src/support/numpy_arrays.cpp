/*
 * Runtime helpers behind the NumPy templates: loading the array interface, testing whether NumPy
 * is imported, building the TypeError text for unsuitable arrays, and copying any strided layout
 * into contiguous row-major storage.
 */
#include "support/numpy_arrays.h"

#include <cstring>
#include <string>

#include "support/args.h"
#include "support/fatal_error.h"

namespace py = pybind11;

namespace velkran::python {

void require_numpy() {
  try {
    (void)py::detail::npy_api::get();
  } catch (py::error_already_set& e) {
    // Makes the caught error pending again so fail_with_pending_error can report it.
    e.restore();
    fail_with_pending_error();
  }
}

bool numpy_loaded() {
  // Looks only in sys.modules, so this never imports NumPy.
  PyObject* np = PyImport_GetModule(py::str("numpy").ptr());
  if (!np) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(np);
  return true;
}

void throw_array_type_error(py::handle obj, std::string_view param, std::string_view dtype,
                            std::optional<std::size_t> ndim) {
  std::string expected = "expected ";
  if (ndim) expected += (*ndim == 1 ? "a one" : *ndim == 2 ? "a two" : "a " + std::to_string(*ndim)) + std::string("-dimensional ");
  else expected += "a ";
  expected += "numpy array of dtype ";
  expected += dtype;
  std::string got = type_name(obj);
  // For an array the text names its shape rank and dtype, e.g. "got 2-dimensional array of dtype
  // int32", instead of the type name.
  if (py::isinstance<py::array>(obj)) {
    auto a = py::reinterpret_borrow<py::array>(obj);
    got = std::to_string(a.ndim()) + "-dimensional array of dtype " + py::str(a.dtype()).cast<std::string>();
  }
  argument_error(param, expected + ", got " + got);
}

void copy_strided(const char* src, const std::vector<std::size_t>& shape, const std::vector<std::ptrdiff_t>& strides,
                  std::size_t itemsize, char* dst) {
  std::size_t count = 1;
  for (auto n : shape) count *= n;
  // An empty shape gives count 1, a single item; any zero extent copies nothing.
  if (count == 0) return;
  // Contiguous in row-major order: one copy.
  bool row_major = true;
  std::ptrdiff_t expected = static_cast<std::ptrdiff_t>(itemsize);
  for (std::size_t k = shape.size(); k-- > 0;) {
    // Axes of length 1 are skipped because their stride is never applied. With shape {2,3} and
    // itemsize 8, the strides must be {24,8}.
    if (shape[k] != 1 && strides[k] != expected) row_major = false;
    expected *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  if (row_major) {
    std::memcpy(dst, src, count * itemsize);
    return;
  }
  // Any other layout: walk the positions in row-major order; items may be unaligned.
  const std::size_t nd = shape.size();
  std::vector<std::size_t> idx(nd, 0);
  const char* p = src;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(dst + i * itemsize, p, itemsize);
    // Odometer step: advance the last axis. On wrap, rewind it by (shape-1)*stride and carry into
    // the axis before.
    for (std::size_t k = nd; k-- > 0;) {
      if (++idx[k] < shape[k]) {
        p += strides[k];
        break;
      }
      p -= static_cast<std::ptrdiff_t>(shape[k] - 1) * strides[k];
      idx[k] = 0;
    }
  }
}

}  // namespace velkran::python
