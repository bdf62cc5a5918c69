// How the numbers a file stores become the values a reader asks for. The library converts
// whatever numeric type a dataset or attribute stores into the type read, trusting the bit layout
// the file declares; this layer reads through a stored type only when its layout lies within the
// number (precision and offset within the size, at most 16 bytes; a float's sign, exponent and
// mantissa within the precision, an exponent of at most 15 bits whose range passes the mantissa).
//
// Values are typed by their C++ type (`TypeOf`): int8, uint8, int32, int64, uint64, float and
// double, stored in new files as the little-endian standard types of the same width. 64-bit
// integers stored with the other signedness are read as stored and clipped here, as the library
// would clip them, without its conversion buffers. Values a file never stored read as the
// dataset's fill value, or as zeros where it has none or is never filled.
#pragma once

#include <hdf5.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/objects.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

template <class T>
struct TypeOf;
template <>
struct TypeOf<std::int8_t> {
  static hid_t memory() { return H5T_NATIVE_INT8; }
  static hid_t file() { return H5T_STD_I8LE; }
};
template <>
struct TypeOf<std::uint8_t> {
  static hid_t memory() { return H5T_NATIVE_UINT8; }
  static hid_t file() { return H5T_STD_U8LE; }
};
template <>
struct TypeOf<std::int32_t> {
  static hid_t memory() { return H5T_NATIVE_INT32; }
  static hid_t file() { return H5T_STD_I32LE; }
};
template <>
struct TypeOf<std::int64_t> {
  static hid_t memory() { return H5T_NATIVE_INT64; }
  static hid_t file() { return H5T_STD_I64LE; }
};
template <>
struct TypeOf<std::uint64_t> {
  static hid_t memory() { return H5T_NATIVE_UINT64; }
  static hid_t file() { return H5T_STD_U64LE; }
};
template <>
struct TypeOf<float> {
  static hid_t memory() { return H5T_NATIVE_FLOAT; }
  static hid_t file() { return H5T_IEEE_F32LE; }
};
template <>
struct TypeOf<double> {
  static hid_t memory() { return H5T_NATIVE_DOUBLE; }
  static hid_t file() { return H5T_IEEE_F64LE; }
};

// Why numbers stored in `type` cannot be converted by the library within their own bytes, or
// nothing when they can. The library trusts the bit layout a file declares (HDF5 1.10 checks
// none of it): a precision past the end of the number, or a float field past its precision,
// makes a conversion read and write outside its buffers. Arrays and enumerations are judged by
// their numbers; no other kind converts to numbers.
std::optional<std::string> number_type_fault(hid_t type);

// Refuses to read an attribute or dataset, named by `what()`, whose numbers' type the library
// cannot convert safely: every read through a stored type checks it first.
template <class Name>
void require_number_type(hid_t type, Name&& what) {
  if (auto fault = number_type_fault(type)) fail_malformed(what() + " stores numbers of a type that cannot be read: " + *fault);
}

// The 64-bit integer type of the other signedness, read as stored; void for every other type.
template <class T>
struct OtherSign {
  using type = void;
};
template <>
struct OtherSign<std::int64_t> {
  using type = std::uint64_t;
};
template <>
struct OtherSign<std::uint64_t> {
  using type = std::int64_t;
};

template <class T>
bool stored_with_other_sign(hid_t dataset) {
  const Handle type(call([&] { return H5Dget_type(dataset); }));
  return H5Tequal(type.id(), TypeOf<typename OtherSign<T>::type>::memory()) > 0;
}

// Clips values read with the other signedness into T's range, as the library's conversion would.
template <class T>
void clip_from_other_sign(std::span<T> values) {
  for (auto& v : values) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      // Read as unsigned: values above the signed range become its largest value.
      if (v < 0) v = std::numeric_limits<std::int64_t>::max();
    } else {
      // Read as signed: negative values become 0.
      if (static_cast<std::int64_t>(v) < 0) v = 0;
    }
  }
}

// Whether a read may leave values of `out` as they were: the library writes nothing for values
// the file never stored (storage not yet allocated, missing chunks) when the dataset, of creation
// properties `plist`, has no fill value to give or is never to be filled. Such values read as
// zeros, the library's default fill.
bool may_skip_values(hid_t plist);

template <class T>
void zero_if_skipped(hid_t plist, std::span<T> out) {
  if (may_skip_values(plist)) std::fill(out.begin(), out.end(), T{});
}

// The memory type of a dataset's values read as T: T itself, or a fixed array of T when each
// value is one (`per_value` numbers).
template <class T>
struct MemoryValues {
  Handle array;
  std::uint64_t per_value = 1;
};

template <class T>
MemoryValues<T> memory_values(const std::vector<std::size_t>& inner) {
  MemoryValues<T> m;
  if (inner.empty()) return m;
  const std::vector<hsize_t> d(inner.begin(), inner.end());
  for (auto e : inner) m.per_value = saturating_mul(m.per_value, e);
  m.array = Handle(call([&] {
    return H5Tarray_create2(TypeOf<T>::memory(), static_cast<unsigned>(d.size()), d.data());
  }));
  return m;
}

}  // namespace velkran::io::hdf5
