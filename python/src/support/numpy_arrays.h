// NumPy arrays at the boundary. Nothing aliases: an input array is copied into new storage
// (any strides, negative and unaligned ones included) and every returned array owns a new buffer.
// The NumPy array interface is loaded by the first call that needs it; when it cannot be, that
// call ends with FatalCallError.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "mesh/array_buffer.h"
#include "mesh/ndarray.h"

namespace velkran::python {

// Loads the NumPy array interface on first use.
void require_numpy();

// Whether NumPy is imported already. A NumPy object can only exist once it is, so tests for one
// ask this first and leave NumPy unloaded otherwise.
bool numpy_loaded();

// `obj` as a NumPy array (or subclass) of dtype T with `ndim` axes (any number when absent),
// or nothing when it is anything else.
template <class T>
std::optional<pybind11::array> as_array_of(pybind11::handle obj, std::optional<std::size_t> ndim);

// The same, raising TypeError naming `param` when `obj` is not such an array.
template <class T>
pybind11::array array_arg(pybind11::handle obj, std::string_view param, std::optional<std::size_t> ndim);

// A new row-major array holding the values of `a` (whose dtype must be T).
template <class T>
mesh::NdArray<T> copy_from_numpy(const pybind11::array& a);

// A new NumPy array of the same shape and values, in row-major order.
template <class T>
pybind11::array_t<T> to_numpy(const mesh::NdArray<T>& a);
// A new one-dimensional NumPy array holding `values`.
template <class T>
pybind11::array_t<T> to_numpy(std::span<const T> values);
// A NumPy array that takes over the buffer of `a` without copying it, when `a` is its buffer's
// only holder and in standard layout (the NumPy array then keeps the buffer alive and may write
// to it, as nothing else sees it); otherwise a copy, as `to_numpy` makes.
template <class T>
pybind11::array_t<T> into_numpy(mesh::NdArray<T> a);

// "float64", "uint64": the dtype names of error texts.
template <class T>
constexpr std::string_view dtype_name();

// --- implementation -----------------------------------------------------------------------------

template <>
constexpr std::string_view dtype_name<double>() {
  return "float64";
}
template <>
constexpr std::string_view dtype_name<std::uint64_t>() {
  return "uint64";
}

template <class T>
std::optional<pybind11::array> as_array_of(pybind11::handle obj, std::optional<std::size_t> ndim) {
  require_numpy();
  if (!pybind11::isinstance<pybind11::array>(obj)) return std::nullopt;
  auto a = pybind11::reinterpret_borrow<pybind11::array>(obj);
  if (!pybind11::detail::npy_api::get().PyArray_EquivTypes_(a.dtype().ptr(), pybind11::dtype::of<T>().ptr())) {
    return std::nullopt;
  }
  if (ndim && static_cast<std::size_t>(a.ndim()) != *ndim) return std::nullopt;
  return a;
}

[[noreturn]] void throw_array_type_error(pybind11::handle obj, std::string_view param, std::string_view dtype,
                            std::optional<std::size_t> ndim);

template <class T>
pybind11::array array_arg(pybind11::handle obj, std::string_view param, std::optional<std::size_t> ndim) {
  if (auto a = as_array_of<T>(obj, ndim)) return *a;
  throw_array_type_error(obj, param, dtype_name<T>(), ndim);
}

// Copies `count` items of `itemsize` bytes laid out by `shape` and byte `strides` from `src`
// into the contiguous `dst`, in row-major order.
void copy_strided(const char* src, const std::vector<std::size_t>& shape, const std::vector<std::ptrdiff_t>& strides,
                  std::size_t itemsize, char* dst);

template <class T>
mesh::NdArray<T> copy_from_numpy(const pybind11::array& a) {
  mesh::Shape shape(static_cast<std::size_t>(a.ndim()));
  std::vector<std::ptrdiff_t> strides(shape.size());
  for (std::size_t k = 0; k < shape.size(); ++k) {
    shape[k] = static_cast<std::size_t>(a.shape(static_cast<pybind11::ssize_t>(k)));
    strides[k] = a.strides(static_cast<pybind11::ssize_t>(k));
  }
  mesh::ArrayBuffer<T> values = mesh::buffer_for_overwrite<T>(mesh::shape_size(shape));
  copy_strided(static_cast<const char*>(a.data()), shape, strides, sizeof(T), reinterpret_cast<char*>(values.data()));
  return mesh::NdArray<T>(std::move(shape), std::move(values));
}

template <class T>
pybind11::array_t<T> to_numpy(const mesh::NdArray<T>& a) {
  require_numpy();
  std::vector<pybind11::ssize_t> shape(a.shape().begin(), a.shape().end());
  pybind11::array_t<T> out(shape);
  T* dst = out.mutable_data();
  if (a.is_standard_layout()) {
    const auto values = a.values();
    std::copy(values.begin(), values.end(), dst);
  } else {
    std::size_t i = 0;
    a.for_each([&](T v) { dst[i++] = v; });
  }
  return out;
}

template <class T>
pybind11::array_t<T> to_numpy(std::span<const T> values) {
  require_numpy();
  pybind11::array_t<T> out(static_cast<pybind11::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

template <class T>
pybind11::array_t<T> into_numpy(mesh::NdArray<T> a) {
  if (!a.is_unique() || !a.is_standard_layout() || a.size() == 0) return to_numpy(a);
  require_numpy();
  auto held = std::make_unique<mesh::NdArray<T>>(std::move(a));
  pybind11::capsule owner(held.get(), [](void* p) { delete static_cast<mesh::NdArray<T>*>(p); });
  auto* values = held.release();  // the capsule owns it from here on
  std::vector<pybind11::ssize_t> shape(values->shape().begin(), values->shape().end());
  return pybind11::array_t<T>(std::move(shape), std::vector<pybind11::ssize_t>{}, values->data(), owner);
}

}  // namespace velkran::python
