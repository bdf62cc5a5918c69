#include "io/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "mesh/shortest_decimal.h"

namespace velkran::io {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes eight decimal digits of v (below 10^8, with leading zeros) at out: four independent
// pairs from a table.
void write_eight_digits(char* out, std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v % 10000;
  std::memcpy(out, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs + 2 * (low % 100), 2);
}

// Writes v (below 10^17) as seventeen digits with leading zeros at out.
void write_seventeen_digits(char* out, std::uint64_t v) {
  constexpr std::uint64_t kE8 = 100'000'000, kE16 = kE8 * kE8;
  out[0] = static_cast<char>('0' + v / kE16);
  const std::uint64_t rest = v % kE16;
  write_eight_digits(out + 1, static_cast<std::uint32_t>(rest / kE8));
  write_eight_digits(out + 9, static_cast<std::uint32_t>(rest % kE8));
}

}  // namespace

// Digits move in fixed blocks of 24 bytes (17 digits at most) and zeros in blocks of 16 (15 at
// most): the copies compile to a few vector moves, and the bytes written beyond the text are
// within kMaxFloatText.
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
  const auto dec = mesh::shortest_decimal(value);
  const int n = mesh::decimal_digit_count(dec.significand);
  const int e = dec.exponent + n - 1;  // the decimal exponent of the first digit
  // The digits start at d; the zeros in front of them are never read.
  char padded[64] = {};
  write_seventeen_digits(padded, dec.significand);
  const char* d = padded + 17 - n;
  if (e >= 0 && e <= 15) {
    std::memcpy(out, d, 24);
    if (e >= n - 1) {
      out += n;
      std::memcpy(out, "0000000000000000", 16);
      out += e - n + 1;
      std::memcpy(out, ".0", 2);
      return out + 2;
    }
    out[e + 1] = '.';
    std::memcpy(out + e + 2, d + e + 1, 24);
    return out + n + 1;
  }
  if (e >= -5 && e < 0) {
    std::memcpy(out, "0.000000", 8);
    out += 1 - e;
    std::memcpy(out, d, 24);
    return out + n;
  }
  *out++ = d[0];
  if (n > 1) {
    *out = '.';
    std::memcpy(out + 1, d + 1, 24);
    out += n;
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
