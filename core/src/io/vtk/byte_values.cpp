/*
 * Turns the raw bytes of a VTK array, of any scalar type and either byte order, into doubles,
 * unsigned indices or signed integers appended to a mesh buffer, and parses single number tokens.
 * with_type maps the runtime scalar type to a C type, each_value reads and byte-swaps every value
 * from unaligned bytes, and the append functions convert them; the integer ones refuse values that
 * do not fit and leave the buffer as it was.
 */
#include "io/vtk/byte_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace velkran::io::vtk {

namespace {

template <class T>
T byte_swapped(T v) {
  // Swaps through an unsigned integer of the same width, so floats are swapped bit for bit.
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, std::uint16_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    U u;
    std::memcpy(&u, &v, sizeof u);
    if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
    if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
    if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
    std::memcpy(&v, &u, sizeof u);
    return v;
  }
}

// Calls f(value, index) for every value of C type T in the bytes; stops early when f returns false.
template <class T, class F>
bool each_value(std::span<const std::uint8_t> bytes, ByteOrder order, F&& f) {
  // Trailing bytes short of a whole value are ignored.
  const std::size_t n = bytes.size() / sizeof(T);
  const bool swap = order != kNativeOrder;
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
    if (swap) v = byte_swapped(v);
    if (!f(v, i)) return false;
  }
  return true;
}

// Dispatches on the scalar type: g(T{}) with T the matching C type.
template <class G>
decltype(auto) with_type(ScalarType t, G&& g) {
  // Float64 and any value outside the listed cases fall through to double.
  switch (t) {
    case ScalarType::Int8: return g(std::int8_t{});
    case ScalarType::UInt8: return g(std::uint8_t{});
    case ScalarType::Int16: return g(std::int16_t{});
    case ScalarType::UInt16: return g(std::uint16_t{});
    case ScalarType::Int32: return g(std::int32_t{});
    case ScalarType::UInt32: return g(std::uint32_t{});
    case ScalarType::Int64: return g(std::int64_t{});
    case ScalarType::UInt64: return g(std::uint64_t{});
    case ScalarType::Float32: return g(float{});
    case ScalarType::Float64: break;
  }
  return g(double{});
}

template <class T>
std::string value_text(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    // Floats print with six decimals, as std::to_string gives them.
    return std::to_string(static_cast<double>(v));
  } else {
    return std::to_string(v);
  }
}

}  // namespace

std::optional<double> parse_double(std::string_view token) {
  // from_chars accepts no leading '+', so one is skipped here; a lone "+" is then empty and
  // refused.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (token.empty() || end != token.data() + token.size()) return std::nullopt;
  // A literal beyond double's range, such as 1e400, fails from_chars; strtod gives its overflow or
  // underflow result instead.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(token).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

namespace {

template <class T>
std::optional<T> parse_integer(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  T v = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // Unlike parse_double, overflow is an error: "18446744073709551616" is not an index.
  if (token.empty() || ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> parse_index(std::string_view token) { return parse_integer<std::uint64_t>(token); }
std::optional<std::int64_t> parse_signed(std::string_view token) { return parse_integer<std::int64_t>(token); }

void append_doubles(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order, mesh::ArrayBuffer<double>& out) {
  with_type(t, [&](auto zero) {
    using T = decltype(zero);
    const std::size_t base = out.size(), n = bytes.size() / sizeof(T);
    if (n == 0) return;
    out.resize(base + n);
    double* dst = out.data() + base;
    // Native-order doubles are copied as one block; every other case converts value by value.
    if constexpr (std::is_same_v<T, double>) {
      if (order == kNativeOrder) {
        std::memcpy(dst, bytes.data(), n * sizeof(T));
        return;
      }
    }
    each_value<T>(bytes, order, [&](T v, std::size_t i) {
      dst[i] = static_cast<double>(v);
      return true;
    });
  });
}

namespace {

// Integers of type Out from values of any type: fractional values and values outside Out's range
// are errors.
template <class Out>
std::optional<std::string> append_integers(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order, mesh::ArrayBuffer<Out>& out) {
  return with_type(t, [&](auto zero) -> std::optional<std::string> {
    using T = decltype(zero);
    const std::size_t base = out.size();
    out.resize(base + bytes.size() / sizeof(T));
    Out* dst = out.data() + base;
    std::optional<std::string> bad;
    each_value<T>(bytes, order, [&](T v, std::size_t i) {
      if constexpr (std::is_floating_point_v<T>) {
        // Both bounds are powers of two exact in double, so an integral value fits Out when it
        // lies in [lo, hi); 1e19 fits uint64 but not int64, and NaN fails both comparisons.
        constexpr double lo = std::is_signed_v<Out> ? -9223372036854775808.0 : 0.0;
        constexpr double hi = std::is_signed_v<Out> ? 9223372036854775808.0 : 18446744073709551616.0;
        // -0.5 and 2.5 fail the floor check; 3.0 is taken as 3.
        if (!(v >= lo && v < hi) || v != std::floor(v)) {
          bad = "value " + value_text(v) + " is not " + (std::is_signed_v<Out> ? "an integer" : "a non-negative integer");
          return false;
        }
      } else if constexpr (std::is_signed_v<T> && !std::is_signed_v<Out>) {
        if (v < 0) {
          bad = "index " + value_text(v) + " is negative";
          return false;
        }
      } else if constexpr (std::is_same_v<T, std::uint64_t> && std::is_signed_v<Out>) {
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          bad = "value " + value_text(v) + " is out of range";
          return false;
        }
      }
      // With Out 64 bits wide, as both callers use it, integer pairs not checked above, such as
      // int32 into int64 or uint16 into uint64, always fit.
      dst[i] = static_cast<Out>(v);
      return true;
    });
    // One refused value undoes the whole append, including values already written.
    if (bad) out.resize(base);
    return bad;
  });
}

}  // namespace

// Indices may come in any scalar type, floats included, as long as every value is a non-negative
// integer below 2^64.
std::optional<std::string> append_indices(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order,
                                          mesh::ArrayBuffer<std::uint64_t>& out) {
  return append_integers(bytes, t, order, out);
}

std::optional<std::string> append_signed(std::span<const std::uint8_t> bytes, ScalarType t, ByteOrder order,
                                         mesh::ArrayBuffer<std::int64_t>& out) {
  return append_integers(bytes, t, order, out);
}

}  // namespace velkran::io::vtk
