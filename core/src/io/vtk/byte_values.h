// Typed values out of the bytes of a VTK file: any of the ten scalar types, in either byte order,
// converted to the type the mesh wants. Indices refuse negative and fractional values, so a
// file cannot smuggle a node number past the checks by its type.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

enum class ByteOrder { Little, Big };

inline constexpr ByteOrder kNativeOrder = std::endian::native == std::endian::little ? ByteOrder::Little : ByteOrder::Big;

// The unsigned integer of `width` bytes (1, 2, 4 or 8) at p.
inline std::uint64_t load_uint(const std::uint8_t* p, std::size_t width, ByteOrder order) {
  std::uint64_t v = 0;
  if (order == ByteOrder::Big) {
    for (std::size_t k = 0; k < width; ++k) v = (v << 8) | p[k];
  } else {
    for (std::size_t k = width; k-- > 0;) v = (v << 8) | p[k];
  }
  return v;
}

// Appends the values of `bytes` (a whole number of values of type t) as doubles.
void append_doubles(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order, mesh::ArrayBuffer<double>& out);
// Appends the values as unsigned integers; a negative or fractional value is an error (its text).
std::optional<std::string> append_indices(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order,
                                          mesh::ArrayBuffer<std::uint64_t>& out);
// Appends the values as signed 64-bit integers (face offsets use -1); fractional values and
// unsigned values beyond the signed range are errors.
std::optional<std::string> append_signed(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order,
                                         mesh::ArrayBuffer<std::int64_t>& out);

// The number of an ASCII token ("1.5", "-2e-3", "+4", "nan", "inf"); beyond the range of
// doubles it is an infinity or a signed zero, as a C reader of the file would take it.
std::optional<double> parse_double(std::string_view token);
// A non-negative integer token ("+7" allowed).
std::optional<std::uint64_t> parse_index(std::string_view token);
// An integer token, which may be negative.
std::optional<std::int64_t> parse_signed(std::string_view token);

// Big-endian bytes of one value, for the writers.
inline void put_be64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

}  // namespace velkran::io::vtk
