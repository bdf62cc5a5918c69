/*
 * Compares shortest_decimal, a significand and a power-of-ten exponent, with std::to_chars
 * shortest scientific output split into the same two numbers. The inputs are format edges, random
 * bit patterns, subnormals and typical mesh values. decimal_digit_count is checked at every
 * power-of-ten boundary.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "mesh/shortest_decimal.h"

using velkran::mesh::Decimal;
using velkran::mesh::decimal_digit_count;
using velkran::mesh::shortest_decimal;

namespace {

// The standard library's shortest scientific text ("1.2345e-07"), taken apart: an independent
// implementation of the same contract.
Decimal reference(double value) {
  // The text "1.2345e-07" gives digits "12345" and exponent -7, and the result is 12345 × 10^(-7 -
  // 5 + 1) = 12345e-11.
  char text[64];
  // The sign is dropped, so negative inputs are compared on their magnitude.
  const auto end = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific).ptr;
  const std::string s(text, end);
  const auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // std::stoi reads both "+02" and "-07".
  const int exponent = std::stoi(s.substr(e + 1));
  return {std::stoull(digits), exponent - static_cast<int>(digits.size()) + 1};
}

::testing::AssertionResult same_as_reference(double value) {
  const Decimal got = shortest_decimal(value);
  const Decimal want = reference(value);
  if (got.significand == want.significand && got.exponent == want.exponent) return ::testing::AssertionSuccess();
  // The raw bits in hex identify the failing double exactly, which a printed decimal might not.
  return ::testing::AssertionFailure() << "bits 0x" << std::hex << std::bit_cast<std::uint64_t>(value) << std::dec << ": got "
                                       << got.significand << "e" << got.exponent << ", want " << want.significand << "e"
                                       << want.exponent;
}

}  // namespace

TEST(ShortestDecimal, MatchesTheStandardLibraryOnEdgesOfTheFormat) {
  std::vector<double> values = {5e-324, 1e-323, 1.5e-323, 2e-323, std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(), 0.1 + 0.2, 1.0, 0.3, 2.0 / 3.0, 9007199254740993.0,
                                123456789012345678901.0, 1e23, 8.41e21, 5e-310, 1.7976931348623157e308};
  // Every power of two (where the rounding interval is lopsided) and its neighbours, every
  // power of ten and its neighbours.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  // strtod rounds correctly, so each power of ten is the nearest double to it.
  for (int e = -323; e <= 308; ++e) values.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  // The count is fixed first so the loop adds neighbours only of the exact values, not of other
  // neighbours.
  const std::size_t exact = values.size();
  for (std::size_t i = 0; i < exact; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
  }
  // The smallest subnormals, where the shortest decimal has one or two digits.
  for (std::uint64_t bits = 1; bits <= 100'000; ++bits) values.push_back(std::bit_cast<double>(bits));
  for (double v : values) {
    // Zero, the infinities and NaN have no digits for the reference to take apart.
    if (std::isfinite(v) && v != 0) {
      EXPECT_TRUE(same_as_reference(v));
    }
  }
}

TEST(ShortestDecimal, MatchesTheStandardLibraryOnRandomBitsAndTypicalMeshValues) {
  std::mt19937_64 rng(20260214);
  std::size_t mismatches = 0;
  auto check = [&](double v) {
    if (!std::isfinite(v) || v == 0) return;
    // The check runs again only to get its message, and at most five failures are reported.
    if (!same_as_reference(v) && ++mismatches <= 5) ADD_FAILURE() << same_as_reference(v).message();
  };
  for (int i = 0; i < 1'000'000; ++i) check(std::bit_cast<double>(rng()));
  // The mask clears the sign and exponent bits, leaving subnormals or zero.
  for (int i = 0; i < 200'000; ++i) check(std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1)));  // subnormals
  for (int i = 1; i < 300'000; ++i) {
    check(i / 3.0);
    check(i * 0.001);
    check(1.0 / i);
    check(static_cast<double>(i));
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ShortestDecimal, DigitCounts) {
  EXPECT_EQ(decimal_digit_count(1), 1);
  // 2^64 - 1 has 20 digits, one more than the loop below reaches.
  EXPECT_EQ(decimal_digit_count(std::numeric_limits<std::uint64_t>::max()), 20);
  std::uint64_t p = 1;
  for (int n = 1; n <= 19; ++n) {
    EXPECT_EQ(decimal_digit_count(p), n) << p;
    EXPECT_EQ(decimal_digit_count(p * 10 - 1), n) << p;
    p *= 10;
  }
  for (int b = 0; b < 64; ++b) {
    const std::uint64_t v = std::uint64_t{1} << b;
    EXPECT_EQ(decimal_digit_count(v), static_cast<int>(std::to_string(v).size())) << v;
  }
}
