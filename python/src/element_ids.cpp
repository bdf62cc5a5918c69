/*
 * Converts between Python dicts of element ids and the mesh's per-type index lists. from_dict
 * walks the dict and turns each str key into an element type. It turns each value into a uint64
 * vector through ids_from_value, which tries a one-dimensional uint64 NumPy array, then a list,
 * then any other sequence, and appends the result with add_block. The two ids_to_pydict overloads
 * go the other way, giving one uint64 NumPy array per type, and count_ids sums the list lengths.
 */
#include "element_ids.h"

#include <span>
#include <utility>
#include <vector>

#include "element.h"
#include "mesh/stop.h"
#include "support/args.h"
#include "support/fatal_error.h"
#include "support/numpy_arrays.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// The one message for every failure of ids_from_sequence, whether the object is no sequence,
// cannot be iterated, or holds an item that is not a non-negative integer.
constexpr const char* kBadIdList = "Expected a numpy array, a list, or a sequence of integers";

// A list: every item must be a non-negative integer; the first that is not ends the call with
// its conversion error.
std::vector<std::uint64_t> ids_from_list(py::handle list) {
  std::vector<std::uint64_t> out;
  // Items are read one at a time: an item's __index__ may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
    // The borrowed item becomes an owned reference, so it stays alive even if converting it
    // removes it from the list.
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i));
    const auto v = try_unsigned(item);
    // Unlike the sequence path, the item's own conversion error is passed on rather than replaced
    // by kBadIdList.
    if (!v) fail_with_pending_error();
    out.push_back(*v);
  }
  return out;
}

// Any other sequence (not a str) of non-negative integers; any failure gives the one text.
std::vector<std::uint64_t> ids_from_sequence(py::handle obj) {
  // A str is itself a sequence and would otherwise be iterated character by character, so it is
  // refused before iteration starts.
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) mesh::stop(kBadIdList);
  std::vector<std::uint64_t> out;
  py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(obj.ptr()));
  if (!it) {
    PyErr_Clear();
    mesh::stop(kBadIdList);
  }
  // PyIter_Next returns null both at the end and on an error; the check after the loop tells the
  // two apart.
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(raw);
    const auto v = try_unsigned(item);
    if (!v) {
      PyErr_Clear();
      mesh::stop(kBadIdList);
    }
    out.push_back(*v);
  }
  if (PyErr_Occurred()) {
    PyErr_Clear();
    mesh::stop(kBadIdList);
  }
  return out;
}

std::vector<std::uint64_t> ids_from_value(py::handle value) {
  // The array case is tried first and copied whole; a list gets its own path so that its items can
  // be read in place.
  if (auto a = as_array_of<std::uint64_t>(value, 1)) return copy_from_numpy<std::uint64_t>(*a).to_vec();
  if (PyList_Check(value.ptr())) return ids_from_list(value);
  return ids_from_sequence(value);
}

}  // namespace

mesh::ElementIds PyElementIds::from_dict(py::handle dict) {
  if (!PyDict_Check(dict.ptr())) mesh::stop(std::string(kCallFailed) + ": expected a dict, got " + type_name(dict));
  mesh::ElementIds ids;
  // The size is taken once; both checks inside the loop compare against it, because converting a
  // value may run Python code that changes the dict.
  const Py_ssize_t size = PyDict_Size(dict.ptr());
  Py_ssize_t pos = 0, seen = 0;
  PyObject *raw_key = nullptr, *raw_value = nullptr;
  while (PyDict_Next(dict.ptr(), &pos, &raw_key, &raw_value)) {
    // Owned references: converting a value may run Python code that changes the dict.
    py::object key = py::reinterpret_borrow<py::object>(raw_key);
    py::object value = py::reinterpret_borrow<py::object>(raw_value);
    // With size 2, a third item seen means keys were added or replaced mid-walk, so the walk
    // stops.
    if (++seen > size) mesh::stop("dictionary keys changed during iteration");
    if (!PyUnicode_Check(key.ptr())) fail_with(kCallFailed, "TypeError: expected str, got " + type_name(key));
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
    if (!utf8) fail_with_pending_error();
    const auto t = str_to_etype(std::string_view(utf8, static_cast<std::size_t>(n)));
    const auto list = ids_from_value(value);
    ids.add_block(t, list);
    // Checked after each value is converted, since that conversion is where Python code can add or
    // remove keys.
    if (PyDict_Size(dict.ptr()) != size) mesh::stop("dictionary changed size during iteration");
  }
  return ids;
}

std::size_t count_ids(const decltype(mesh::ElementIds::ids)& lists) {
  std::size_t n = 0;
  // For example, tri [0, 2, 2] and quad [1] give 4, because repeats are counted.
  for (const auto& [t, list] : lists) n += list.size();
  return n;
}

py::dict ids_to_pydict(const mesh::ElementIds& ids) {
  py::dict out;
  for (const auto& [t, list] : ids.ids) {
    out[etype_to_str(t)] = to_numpy<std::uint64_t>(std::span<const std::uint64_t>(list));
  }
  return out;
}

py::dict ids_to_pydict(const select::ElementIdsSet& sets) {
  // py::array_t is created directly here, so NumPy must be available before the first array is
  // allocated.
  require_numpy();
  py::dict out;
  for (const auto& [t, set] : sets.sets) {
    py::array_t<std::uint64_t> list(static_cast<py::ssize_t>(set.size()));
    // The set fills exactly set.size() slots of the new array's buffer, with no intermediate
    // vector.
    set.write_to(std::span<std::uint64_t>(list.mutable_data(), set.size()));
    out[etype_to_str(t)] = std::move(list);
  }
  return out;
}

}  // namespace velkran::python
