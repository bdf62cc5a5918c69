/*
 * Builds the message phrases of the JSON and YAML mesh readers and the arithmetic checks they lean
 * on. These checks are whether an array's declared axes match its data length, how many values to
 * reserve before the data arrive, and whether an out-of-range float literal overflowed rather than
 * underflowed. The final check wraps the mesh checker's first problem as a Parse error.
 */
#include "io/mesh_record.h"

#include <algorithm>
#include <limits>

#include "mesh/mesh_check.h"

namespace velkran::io::record {

std::string expect_dims(std::size_t ndim) { return "an array of length " + std::to_string(ndim); }

const std::string& element_type_names() {
  // Built once on first call and reused. A separator goes before every type but VERTEX, so the
  // text reads correctly only while VERTEX is the first entry of kAllElementTypes.
  static const std::string text = [] {
    std::string s = "one of ";
    for (auto t : mesh::kAllElementTypes) {
      if (t != mesh::ElementType::VERTEX) s += ", ";
      s += '`';
      s += mesh::name(t);
      s += '`';
    }
    return s;
  }();
  return text;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string unknown_field(std::string_view name, std::string_view expected) {
  return "unknown field `" + std::string(name) + "`, expected " + std::string(expected);
}
std::string unknown_variant(std::string_view name, std::string_view expected) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(expected);
}
std::string unknown_version(std::uint64_t v) { return "unknown array version: " + std::to_string(v); }

std::string describe_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + mesh::float_text(v) + "`"; }
std::string describe_string(std::string_view s) { return "string " + mesh::string_literal(s); }

bool dims_match(const mesh::Shape& dim, std::size_t data_len) {
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t nonzero = 1;
  bool zero = false;
  for (auto d : dim) {
    // A zero axis makes the array empty, but the other axes are still multiplied, so an
    // overflowing shape is refused even then: dims [0, 2^40, 2^40] gives false rather than
    // matching empty data.
    if (d == 0) {
      zero = true;
      continue;
    }
    if (nonzero > kLimit / d) return false;
    nonzero *= d;
  }
  return (zero ? 0 : nonzero) == data_len;
}

std::size_t reserve_hint(const std::optional<mesh::Shape>& dim, std::size_t budget) {
  if (!dim) return 0;
  std::size_t want = 1;
  for (auto d : *dim) {
    // Returns the budget as soon as the product would pass it, so a huge dim cannot overflow. A
    // zero axis skips the check and makes want zero from then on.
    if (d != 0 && want > budget / d) return budget;
    want *= d;
  }
  return std::min(want, budget);
}

bool beyond_float_range(std::string_view tok) {
  // The decimal exponent of the first non-zero digit decides.
  std::size_t i = !tok.empty() && (tok[0] == '-' || tok[0] == '+') ? 1 : 0;
  long long int_digits = 0, index = 0, first_nonzero = -1;
  bool fraction = false;
  for (; i < tok.size() && tok[i] != 'e' && tok[i] != 'E'; ++i) {
    if (tok[i] == '.') {
      fraction = true;
      continue;
    }
    if (!fraction) ++int_digits;
    if (first_nonzero < 0 && tok[i] != '0') first_nonzero = index;
    ++index;
  }
  // A token whose digits are all zero is never beyond range.
  if (first_nonzero < 0) return false;
  long long exp = 0;
  if (i < tok.size()) {
    ++i;
    bool neg = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
    // Clamped at 10^9 so that a long exponent cannot overflow, while the sign of the final sum
    // stays right.
    for (; i < tok.size(); ++i) exp = std::min(exp * 10 + (tok[i] - '0'), 1'000'000'000LL);
    if (neg) exp = -exp;
  }
  // int_digits - 1 - first_nonzero is the power of ten of the first non-zero digit. "1e309" gives
  // 1-1-0+309 = 308 > 0, which is overflow. "0.001e-320" gives 1-1-3-320 = -323, which is
  // underflow.
  return int_digits - 1 - first_nonzero + exp > 0;
}

std::optional<VelkranIOError> check_read_mesh(const mesh::UMeshBase& m) {
  if (auto problem = mesh::check_mesh(m)) return parse_error(std::move(*problem));
  return std::nullopt;
}

}  // namespace velkran::io::record
