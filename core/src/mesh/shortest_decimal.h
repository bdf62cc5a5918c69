// The shortest decimal that reads back as a given double: the fewest significant digits d1...dn
// such that d1.d2...dn x 10^E rounds to the same 64-bit value under round-to-nearest, and of
// two such decimals the one closer to the exact value (the even one on a tie). This is what
// every float text of the system is made of, so it is computed directly from the bits, without
// going through a formatted text.
//
// The method is Raffaello Giulietti's Schubfach ("The Schubfach way to render doubles", 2020):
// one 126-bit multiplication by a power of ten per bound of the rounding interval, then a
// choice among at most four candidates. The powers of ten are computed when this library is
// compiled.
#pragma once

#include <cstdint>

namespace velkran::mesh {

// value = significand x 10^exponent, the significand without trailing zeros (1 to 17 digits).
struct Decimal {
  std::uint64_t significand = 0;
  int exponent = 0;
};

// The shortest decimal of |value|, for a finite, non-zero value.
Decimal shortest_decimal(double value);

// The number of decimal digits of a positive significand (1 to 20).
int decimal_digit_count(std::uint64_t v);

}  // namespace velkran::mesh
