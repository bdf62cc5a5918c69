#include "io/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "mesh/debug_text.h"

namespace velkran::io {

char* put_float(char* out, double value, FloatSyntax syntax) {
  if (std::isnan(value)) {
    std::memcpy(out, ".nan", 4);
    return out + 4;
  }
  if (std::isinf(value)) {
    if (value < 0) *out++ = '-';
    std::memcpy(out, ".inf", 4);
    return out + 4;
  }
  if (std::signbit(value)) *out++ = '-';
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return out + 3;
  }
  const auto sd = mesh::shortest_digits(value);
  const char* d = sd.digits().data();
  const int n = sd.count;
  const int e = sd.exponent;
  if (e >= 0 && e <= 15) {
    if (e >= n - 1) {
      std::memcpy(out, d, static_cast<std::size_t>(n));
      out += n;
      std::memset(out, '0', static_cast<std::size_t>(e - n + 1));
      out += e - n + 1;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    std::memcpy(out, d, static_cast<std::size_t>(e + 1));
    out += e + 1;
    *out++ = '.';
    std::memcpy(out, d + e + 1, static_cast<std::size_t>(n - e - 1));
    return out + (n - e - 1);
  }
  if (e >= -5 && e < 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-e - 1));
    out += -e - 1;
    std::memcpy(out, d, static_cast<std::size_t>(n));
    return out + n;
  }
  *out++ = d[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, d + 1, static_cast<std::size_t>(n - 1));
    out += n - 1;
  }
  *out++ = 'e';
  if (e < 0) {
    *out++ = '-';
  } else if (syntax == FloatSyntax::Json) {
    *out++ = '+';
  }
  return std::to_chars(out, out + 8, e < 0 ? -e : e).ptr;
}

char* put_uint(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

}  // namespace velkran::io
