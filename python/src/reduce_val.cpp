/*
 * Turns a reduction result into a Python value: a double becomes a float, and an array becomes a
 * NumPy array.
 */
#include "reduce_val.h"

#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

py::object reduce_val_to_python(fields::ReduceVal value) {
  if (auto* single = std::get_if<double>(&value.value)) return py::float_(*single);
  return into_numpy(std::get<mesh::ArrayF64>(std::move(value.value)));
}

}  // namespace velkran::python
