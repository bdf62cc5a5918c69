#include "mesh/shortest_decimal.h"

#include <array>
#include <bit>
#include <utility>

namespace velkran::mesh {

namespace {

// A double is c x 2^q with a 53-bit c; these are the bounds of q and of k, the exponent of the
// power of ten that scales the rounding interval, over all doubles.
constexpr int kQMin = -1074;
constexpr int kKMin = -324;
constexpr int kKMax = 292;
constexpr std::uint64_t kCMin = std::uint64_t{1} << 52;
constexpr std::uint64_t kMask63 = (std::uint64_t{1} << 63) - 1;

// floor(e log10 2), floor(e log10 2 + log10 3/4) and floor(e log2 10), exact over the range used
// (the table below checks the last one for every entry).
constexpr int flog10_pow2(int e) { return static_cast<int>((std::int64_t{e} * 661971961083) >> 41); }
constexpr int flog10_three_quarters_pow2(int e) {
  return static_cast<int>((std::int64_t{e} * 661971961083 - 274743187321) >> 41);
}
constexpr int flog2_pow10(int e) { return static_cast<int>((std::int64_t{e} * 913124641741) >> 38); }

// An unsigned integer of 1536 bits, enough for 10^324 and for 2^1500 / 10^k.
struct Big {
  static constexpr int kLimbs = 48;
  std::uint32_t limb[kLimbs]{};

  constexpr void times_ten() {
    std::uint64_t carry = 0;
    for (auto& l : limb) {
      const std::uint64_t v = std::uint64_t{l} * 10 + carry;
      l = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
  }
  constexpr void divide_by_ten() {
    std::uint64_t rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const std::uint64_t v = (rem << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(v / 10);
      rem = v % 10;
    }
  }
  constexpr int bit_length() const {
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (limb[i] != 0) return 32 * i + std::bit_width(limb[i]);
    }
    return 0;
  }
  // Bits pos ... pos+count-1 (count <= 63) as a number; bits below 0 are zeros.
  constexpr std::uint64_t bits(int pos, int count) const {
    std::uint64_t out = 0;
    for (int b = count - 1; b >= 0; --b) {
      const int i = pos + b;
      out = (out << 1) | (i >= 0 ? (limb[i / 32] >> (i % 32)) & 1 : 0);
    }
    return out;
  }
};

// g = floor(10^-k / 2^r) + 1, a 126-bit number (2^125 <= 10^-k / 2^r < 2^126), in two halves
// of 63 bits.
struct Power {
  std::uint64_t g1, g0;
};

// g from b = 10^-k x 2^-r' (an integer) with g = floor(b / 2^r) + 1.
constexpr Power power_from(const Big& b, int r) {
  Power p{b.bits(r + 63, 63), b.bits(r, 63) + 1};
  if (p.g0 >> 63) {
    p.g0 &= kMask63;
    ++p.g1;
  }
  return p;
}

constexpr int kTopBit = 1500;

constexpr std::array<Power, kKMax - kKMin + 1> make_powers() {
  std::array<Power, kKMax - kKMin + 1> table{};
  Big ten_e;  // 10^e for e = -k >= 0
  ten_e.limb[0] = 1;
  for (int e = 0; e <= -kKMin; ++e) {
    const int length = ten_e.bit_length();
    if (length - 1 != flog2_pow10(e)) throw "floor(e log2 10) is off";
    table[-e - kKMin] = power_from(ten_e, length - 126);
    ten_e.times_ten();
  }
  Big scaled;  // floor(2^kTopBit / 10^k) for k > 0
  scaled.limb[kTopBit / 32] = std::uint32_t{1} << (kTopBit % 32);
  Big ten_k;
  ten_k.limb[0] = 1;
  for (int k = 1; k <= kKMax; ++k) {
    scaled.divide_by_ten();
    ten_k.times_ten();
    // 2^(L-1) < 10^k < 2^L, so 10^-k = (2^(L+125) / 10^k) x 2^(-L-125) with the first factor in [2^125, 2^126).
    const int length = ten_k.bit_length();
    if (-length != flog2_pow10(-k)) throw "floor(e log2 10) is off";
    table[k - kKMin] = power_from(scaled, kTopBit - length - 125);
  }
  return table;
}

constexpr auto kPowers = make_powers();

std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// Rounds g x cp / 2^127 to odd: the scaled bound, with a sticky last bit for "inexact".
std::uint64_t round_to_odd(const Power& g, std::uint64_t cp) {
  const std::uint64_t x1 = multiply_high(g.g0, cp);
  const std::uint64_t y0 = g.g1 * cp;
  const std::uint64_t y1 = multiply_high(g.g1, cp);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

// The shortest decimal of c x 2^q. (Java's Double.toString, the method's first home, wants at
// least two digits and so looks for a shorter decimal only from three digits on, and scales the
// smallest subnormals by ten; here the shortest is wanted, 5e-324 rather than 4.9e-324.)
Decimal to_decimal(int q, std::uint64_t c) {
  const std::uint64_t out = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  // At a power of two the interval below is half as wide as the one above.
  if (c != kCMin || q == kQMin) {
    cbl = cb - 2;
    k = flog10_pow2(q);
  } else {
    cbl = cb - 1;
    k = flog10_three_quarters_pow2(q);
  }
  const int h = q + flog2_pow10(-k) + 2;
  const Power& g = kPowers[static_cast<std::size_t>(k - kKMin)];
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  const std::uint64_t s = vb >> 2;
  if (s >= 10) {
    // One digit fewer: the multiples of ten around s (s / 10 by a multiplication); the
    // interval is narrower than ten units of s, so it holds at most one of them.
    const std::uint64_t sp10 = 10 * multiply_high(s, std::uint64_t{115292150460684698} << 4);
    const std::uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return {upin ? sp10 : tp10, k};
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return {uin ? s : t, k};
  // Both in the interval: the closer one, the even one on a tie.
  const auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k};
}

}  // namespace

Decimal shortest_decimal(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t fraction = bits & (kCMin - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  Decimal d;
  if (biased != 0) {
    const int mq = -kQMin + 1 - biased;
    const std::uint64_t c = kCMin | fraction;
    // Integers below 2^53 are their own shortest decimal.
    if (0 < mq && mq < 53 && ((c >> mq) << mq) == c) {
      d = {c >> mq, 0};
    } else {
      d = to_decimal(-mq, c);
    }
  } else {
    d = to_decimal(kQMin, fraction);
  }
  // Trailing zeros, many when the decimal is short (0.001 comes out as 1000000000000000e-18):
  // eight at a time, then four, two and one.
  while (d.significand % 100'000'000 == 0) {
    d.significand /= 100'000'000;
    d.exponent += 8;
  }
  for (const auto& [power, count] : {std::pair<std::uint64_t, int>{10'000, 4}, {100, 2}, {10, 1}}) {
    if (d.significand % power == 0) {
      d.significand /= power;
      d.exponent += count;
    }
  }
  return d;
}

int decimal_digit_count(std::uint64_t v) {
  static constexpr auto kPow10 = [] {
    std::array<std::uint64_t, 20> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  // floor(log10 v) is floor(bit_width x log10 2) or one less.
  const int guess = (std::bit_width(v | 1) * 1233) >> 12;
  return guess + (v >= kPow10[guess] ? 1 : 0);
}

}  // namespace velkran::mesh
