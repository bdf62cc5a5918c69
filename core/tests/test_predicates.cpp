// The exact predicates against an exact oracle: every double is an integer times a power of two,
// so after scaling all inputs of one test by the same power of two each determinant becomes an
// integer polynomial, evaluated here with a small arbitrary-precision integer. The scaling is
// positive and the determinants are homogeneous, so the oracle's sign is the true sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/predicates.h"

using namespace velkran::geometry;

namespace {

// Sign-magnitude integer, magnitude in base 2^32, least significant limb first, no leading zero.
struct BigInt {
  // sign() reads zero from an empty mag whatever neg holds; the operators below return zero with
  // neg false.
  bool neg = false;
  // An empty vector is zero. Without high zero limbs, a longer vector always holds the larger
  // magnitude.
  std::vector<std::uint32_t> mag;

  int sign() const { return mag.empty() ? 0 : (neg ? -1 : 1); }

  // Sizes decide first because there are no leading zero limbs. Equal sizes are compared limb by
  // limb from the most significant down.
  static int cmp_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  static std::vector<std::uint32_t> add_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> r;
    std::uint64_t carry = 0;
    // The loop runs past the longer input while a carry remains, so 0xffffffff + 1 gives limbs {0,
    // 1}. Each sum is below 2^33, which fits in 64 bits.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
      const std::uint64_t s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
      r.push_back(static_cast<std::uint32_t>(s));
      carry = s >> 32;
    }
    return r;
  }
  // a - b with |a| >= |b|.
  static std::vector<std::uint32_t> sub_mag(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> r(a.size());
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // A negative difference borrows 2^32 from the next limb. For a = {0, 1} and b = {1}: d = -1
      // gives borrow 1 and limb 0xffffffff. The next limb is 1 - 1 = 0, which is then trimmed.
      std::int64_t d = static_cast<std::int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
      borrow = d < 0 ? 1 : 0;
      r[i] = static_cast<std::uint32_t>(d + (borrow << 32));
    }
    while (!r.empty() && r.back() == 0) r.pop_back();
    return r;
  }
  friend BigInt operator+(const BigInt& a, const BigInt& b) {
    // With equal signs the magnitudes add. Otherwise the smaller is subtracted from the larger,
    // which meets sub_mag's precondition, and the larger operand's sign is kept. Equal magnitudes
    // give zero with neg false.
    if (a.neg == b.neg) return {a.neg, add_mag(a.mag, b.mag)};
    const int c = cmp_mag(a.mag, b.mag);
    if (c == 0) return {};
    return c > 0 ? BigInt{a.neg, sub_mag(a.mag, b.mag)} : BigInt{b.neg, sub_mag(b.mag, a.mag)};
  }
  // Negating zero keeps it non-negative.
  BigInt operator-() const { return mag.empty() ? *this : BigInt{!neg, mag}; }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }
  friend BigInt operator*(const BigInt& a, const BigInt& b) {
    if (a.mag.empty() || b.mag.empty()) return {};
    // Schoolbook product. Between rows each acc entry holds one 32-bit limb, so t is at most
    // (2^32-1) + (2^32-1)^2 + (2^32-1) = 2^64 - 1 and cannot overflow.
    std::vector<std::uint64_t> acc(a.mag.size() + b.mag.size() + 1, 0);
    for (std::size_t i = 0; i < a.mag.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < b.mag.size(); ++j) {
        const std::uint64_t t = acc[i + j] + static_cast<std::uint64_t>(a.mag[i]) * b.mag[j] + carry;
        acc[i + j] = t & 0xffffffffu;
        carry = t >> 32;
      }
      // Row i has not yet written this slot and the earlier rows left it zero, so adding the carry
      // keeps it below 2^32.
      acc[i + b.mag.size()] += carry;
    }
    // The result is negative when exactly one operand is. High zero limbs of acc are then trimmed.
    BigInt r{a.neg != b.neg, {}};
    for (auto v : acc) r.mag.push_back(static_cast<std::uint32_t>(v));
    while (!r.mag.empty() && r.mag.back() == 0) r.mag.pop_back();
    return r;
  }
};

// All inputs of one predicate call as integers on a common power-of-two grid.
std::vector<BigInt> to_integers(const std::vector<double>& values) {
  // The start value lies above any e - 53 a finite double gives, so the first nonzero value sets
  // lowest. Zeros are skipped because they carry no exponent to align.
  int lowest = 1 << 20;
  for (double v : values) {
    if (v == 0.0) continue;
    int e;
    std::frexp(v, &e);
    // Each nonzero v is a 53-bit integer mantissa times 2^(e - 53). lowest is the smallest such
    // power, so every value is an integer multiple of 2^lowest.
    lowest = std::min(lowest, e - 53);
  }
  std::vector<BigInt> out;
  for (double v : values) {
    if (v == 0.0) {
      out.emplace_back();
      continue;
    }
    int e;
    const double f = std::frexp(std::abs(v), &e);
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));  // exact: 53 significant bits
    // Example, values {0.5, 3}: e is 0 and 2, so lowest = -53. 0.5 becomes 2^52 with shift 0. 3
    // becomes 3 * 2^51 with shift 2, which is 3 * 2^53. The ratio 6 = 3 / 0.5 is kept.
    const int shift = e - 53 - lowest;
    BigInt b{v < 0, {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)}};
    while (!b.mag.empty() && b.mag.back() == 0) b.mag.pop_back();
    // This builds 2^shift as shift / 32 zero limbs followed by one limb with bit shift % 32 set.
    BigInt scale{false, std::vector<std::uint32_t>(static_cast<std::size_t>(shift / 32), 0)};
    scale.mag.push_back(1u << (shift % 32));
    out.push_back(b * scale);
  }
  return out;
}

using Matrix = std::vector<std::vector<BigInt>>;

// Laplace expansion along the first row.
BigInt det(const Matrix& m) {
  // A 1×1 matrix returns its entry. Larger ones recurse over the minors of the first row, which
  // costs factorial time but stays small up to the 4×4 used here.
  if (m.size() == 1) return m[0][0];
  BigInt sum;
  for (std::size_t c = 0; c < m.size(); ++c) {
    Matrix minor;
    for (std::size_t r = 1; r < m.size(); ++r) {
      std::vector<BigInt> row;
      for (std::size_t k = 0; k < m.size(); ++k) {
        if (k != c) row.push_back(m[r][k]);
      }
      minor.push_back(row);
    }
    const BigInt term = m[0][c] * det(minor);
    // Even columns add and odd columns subtract, giving the cofactor signs of the first row.
    sum = c % 2 == 0 ? sum + term : sum - term;
  }
  return sum;
}

int exact_orient2d(const Point2& a, const Point2& b, const Point2& c) {
  const auto v = to_integers({a[0], a[1], b[0], b[1], c[0], c[1]});
  // Rows are a - c and b - c. They are subtracted on integers, so no rounding enters before the
  // sign is taken.
  return det({{v[0] - v[4], v[1] - v[5]}, {v[2] - v[4], v[3] - v[5]}}).sign();
}

int exact_orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  std::vector<double> flat;
  for (const auto* p : {&a, &b, &c, &d}) flat.insert(flat.end(), p->begin(), p->end());
  const auto v = to_integers(flat);
  Matrix m;
  // Rows are a - d, b - d, c - d: flattened entries 0-2, 3-5 and 6-8, each minus entries 9-11.
  for (int i = 0; i < 3; ++i) m.push_back({v[3 * i] - v[9], v[3 * i + 1] - v[10], v[3 * i + 2] - v[11]});
  return det(m).sign();
}

int exact_incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const auto v = to_integers({a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]});
  Matrix m;
  for (int i = 0; i < 3; ++i) {
    const BigInt x = v[2 * i] - v[6], y = v[2 * i + 1] - v[7];
    // The lifted column holds the exact |p - d|^2. It scales with the square of the grid factor,
    // which is still positive.
    m.push_back({x, y, x * x + y * y});
  }
  return det(m).sign();
}

// The in-sphere determinant with rows (p - e, |p - e|^2): positive for a point inside the sphere
// through positively oriented a, b, c, d (checked below).
int exact_insphere(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
  std::vector<double> flat;
  for (const auto* p : {&a, &b, &c, &d, &e}) flat.insert(flat.end(), p->begin(), p->end());
  const auto v = to_integers(flat);
  Matrix m;
  for (int i = 0; i < 4; ++i) {
    const BigInt x = v[3 * i] - v[12], y = v[3 * i + 1] - v[13], z = v[3 * i + 2] - v[14];
    m.push_back({x, y, z, x * x + y * y + z * z});
  }
  return det(m).sign();
}

// NaN gives 0.
int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

double ulps(double v, int k) {
  // Positive k steps that many representable doubles up and negative k steps down; k = 0 returns
  // v.
  for (; k > 0; --k) v = std::nextafter(v, INFINITY);
  for (; k < 0; ++k) v = std::nextafter(v, -INFINITY);
  return v;
}

}  // namespace

TEST(Predicates, ErrorBoundsAreThePublishedOnes) {
  const double e = std::ldexp(1.0, -53);
  // The bounds are compared for exact equality with these expressions in e = 2^-53, so changing
  // any constant fails here.
  EXPECT_EQ(kOrient2dBound, (3.0 + 16.0 * e) * e);
  EXPECT_EQ(kOrient3dBound, (7.0 + 56.0 * e) * e);
  EXPECT_EQ(kIncircleBound, (10.0 + 96.0 * e) * e);
  EXPECT_EQ(kInsphereBound, (16.0 + 224.0 * e) * e);
}

TEST(Predicates, OracleOrientationConventions) {
  // In these conventions a counter-clockwise triangle is positive and a point below a
  // counter-clockwise base is positive. The centre of the circle or sphere through positively
  // ordered points is inside and also positive.
  EXPECT_EQ(exact_orient2d({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(exact_orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}), 1);
  EXPECT_EQ(exact_incircle({1, 0}, {0, 1}, {-1, 0}, {0, 0}), 1);
  EXPECT_EQ(exact_insphere({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, 0}), 1);
}

TEST(Predicates, SimpleSigns) {
  EXPECT_GT(orient2d({0, 0}, {1, 0}, {0, 1}), 0);
  EXPECT_LT(orient2d({0, 0}, {0, 1}, {1, 0}), 0);
  EXPECT_EQ(orient2d({0, 0}, {1, 1}, {2, 2}), 0);
  // Below the plane of a counter-clockwise (seen from +z) triangle is positive.
  EXPECT_GT(orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, -1}), 0);
  // A point only 1e-300 above the plane still gets a strictly negative sign.
  EXPECT_LT(orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, -7, 1e-300}), 0);
  // The first and third points are swapped in the configuration above, so the sign reverses.
  EXPECT_LT(orient3d({0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0.2, 0.2, -1}), 0);
  EXPECT_EQ(orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, -4, 0}), 0);
  EXPECT_EQ(orient3d({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 1, 3}), 0);  // collinear corners
  EXPECT_GT(incircle({1, 0}, {0, 1}, {-1, 0}, {0.5, 0.5}), 0);
  EXPECT_LT(incircle({1, 0}, {0, 1}, {-1, 0}, {1, 1}), 0);
  EXPECT_GT(insphere({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0.5, 0, 0}), 0);
  EXPECT_LT(insphere({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {2, 0, 0}), 0);
}

// Near-collinear points far from the origin: the plain floating-point determinant gets the sign
// wrong for many of them; orient2d never does.
TEST(Predicates, Orient2dNearlyCollinearAtLargeMagnitude) {
  // q and r lie on y = x, so the determinant is -12e15 * (px - py) and its sign is that of py -
  // px. p walks a 48 by 48 grid of neighbouring doubles.
  const Point2 q{12e15, 12e15}, r{24e15, 24e15};
  int naive_wrong = 0;
  for (int i = 0; i < 48; ++i) {
    for (int j = 0; j < 48; ++j) {
      const Point2 p{ulps(0.5e15, i), ulps(0.5e15, j)};
      const int truth = exact_orient2d(p, q, r);
      // The plain formula in doubles is only counted, never asserted.
      const double naive = (p[0] - r[0]) * (q[1] - r[1]) - (p[1] - r[1]) * (q[0] - r[0]);
      if (sign(naive) != truth) ++naive_wrong;
      ASSERT_EQ(sign(orient2d(p, q, r)), truth) << i << " " << j;
      // A cyclic rotation keeps the sign; swapping two points flips it.
      ASSERT_EQ(sign(orient2d(q, r, p)), truth);
      ASSERT_EQ(sign(orient2d(q, p, r)), -truth);
    }
  }
  // At least one plain result must be wrong, so the grid reaches inputs where rounding decides the
  // sign.
  EXPECT_GT(naive_wrong, 0);
}

TEST(Predicates, CocircularAndCosphericalPointsGiveZero) {
  // Integer points on circles and spheres, shifted by an offset that keeps them exact.
  for (double off : {0.0, 0.5, 1e6 + 0.25, -3e9}) {
    // Comparing with 0.0 requires the predicates to return an exact zero for these inputs.
    EXPECT_EQ(incircle({off + 1, off}, {off, off + 1}, {off - 1, off}, {off, off - 1}), 0.0);
    EXPECT_EQ(incircle({off + 5, off}, {off + 3, off + 4}, {off - 4, off + 3}, {off + 4, off - 3}), 0.0);
    const Point3 c{off, off, off};
    auto at = [&](double x, double y, double z) { return Point3{c[0] + x, c[1] + y, c[2] + z}; };
    EXPECT_EQ(insphere(at(1, 0, 0), at(0, 1, 0), at(0, 0, 1), at(-1, 0, 0), at(0, 0, -1)), 0.0);
    EXPECT_EQ(insphere(at(1, 2, 2), at(2, -1, 2), at(-2, 2, 1), at(2, 2, -1), at(-1, -2, -2)), 0.0);
    EXPECT_EQ(insphere(at(2, 3, 6), at(6, 2, 3), at(3, 6, 2), at(-2, -3, -6), at(-6, 3, 2)), 0.0);
  }
}

TEST(Predicates, RandomNearDegenerateCasesMatchTheExactSign) {
  // A fixed seed makes the random cases the same on every run.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> jitter(-3, 3);
  const double scales[] = {1.0, 1e-7, 3e5, 1e15};
  int exact_zero = 0;
  for (int n = 0; n < 6000; ++n) {
    const double s = scales[n % 4];
    // A point, a direction, two more points on the line (rounded), then a few ulps of noise.
    const Point2 a{s * unit(rng), s * unit(rng)};
    const Point2 d{unit(rng), unit(rng)};
    const double t = 4 * unit(rng), u = 4 * unit(rng);
    Point2 b{a[0] + t * d[0] * s, a[1] + t * d[1] * s};
    Point2 c{a[0] + u * d[0] * s, a[1] + u * d[1] * s};
    // Every third case puts b and c on the slope-one line through the rounded a, using integers.
    // Before jitter the three points are exactly collinear.
    if (n % 3 == 0) b = {std::round(a[0]) + 2, std::round(a[1]) + 2}, c = {std::round(a[0]) + 4, std::round(a[1]) + 4};
    // Between -3 and 3 ulps move one coordinate of c, x on even n and y on odd n. Zero jitter
    // leaves an integer case collinear.
    c[n % 2] = ulps(c[n % 2], jitter(rng));
    const Point2 p = n % 3 == 0 ? Point2{std::round(a[0]), std::round(a[1])} : a;
    const int truth = exact_orient2d(p, b, c);
    exact_zero += truth == 0;
    ASSERT_EQ(sign(orient2d(p, b, c)), truth) << n;
  }
  // About one in seven of the 2000 integer cases gets zero jitter, roughly 285.
  EXPECT_GT(exact_zero, 100);

  exact_zero = 0;
  for (int n = 0; n < 3000; ++n) {
    const double s = scales[n % 4];
    const Point2 ctr{s * unit(rng), s * unit(rng)};
    const double r = s * (0.5 + std::abs(unit(rng)));
    std::vector<Point2> pts;
    for (int k = 0; k < 4; ++k) {
      const double th = 3.2 * unit(rng);
      pts.push_back({ctr[0] + r * std::cos(th), ctr[1] + r * std::sin(th)});
    }
    if (n % 3 == 0) {
      const double o = std::round(ctr[0]);
      // Four integer points at distance 5 from (o, o) are exactly cocircular before jitter.
      pts = {{o + 5, o}, {o + 3, o + 4}, {o - 4, o + 3}, {o + 4, o - 3}};
    }
    pts[3][n % 2] = ulps(pts[3][n % 2], jitter(rng));
    const int truth = exact_incircle(pts[0], pts[1], pts[2], pts[3]);
    exact_zero += truth == 0;
    ASSERT_EQ(sign(incircle(pts[0], pts[1], pts[2], pts[3])), truth) << n;
  }
  EXPECT_GT(exact_zero, 50);

  exact_zero = 0;
  // Seven integer points at distance 7 from the origin. Any five of them, shifted by an integer
  // centre, are exactly cospherical.
  const std::vector<Point3> on_sphere7 = {{2, 3, 6}, {6, 2, 3}, {3, 6, 2}, {-2, -3, -6}, {-6, 3, 2}, {2, -6, 3}, {-3, 2, -6}};
  for (int n = 0; n < 1500; ++n) {
    const double s = scales[n % 4];
    const Point3 ctr{s * unit(rng), s * unit(rng), s * unit(rng)};
    std::vector<Point3> pts;
    if (n % 3 == 0) {
      const Point3 o{std::round(ctr[0]), std::round(ctr[1]), std::round(ctr[2])};
      std::vector<Point3> pick = on_sphere7;
      // The shuffle also draws from rng, so each integer case picks its own five.
      std::shuffle(pick.begin(), pick.end(), rng);
      for (int k = 0; k < 5; ++k) pts.push_back({o[0] + pick[k][0], o[1] + pick[k][1], o[2] + pick[k][2]});
    } else {
      const double r = s * (0.5 + std::abs(unit(rng)));
      for (int k = 0; k < 5; ++k) {
        Point3 v{unit(rng), unit(rng), unit(rng)};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        pts.push_back({ctr[0] + r * v[0] / len, ctr[1] + r * v[1] / len, ctr[2] + r * v[2] / len});
      }
    }
    pts[4][n % 3] = ulps(pts[4][n % 3], jitter(rng));
    // The first four points come in no set orientation, so only the signs are compared, not inside
    // or outside.
    const int truth = exact_insphere(pts[0], pts[1], pts[2], pts[3], pts[4]);
    exact_zero += truth == 0;
    ASSERT_EQ(sign(insphere(pts[0], pts[1], pts[2], pts[3], pts[4])), truth) << n;
  }
  // About 500 integer cases times one in seven zero jitters gives roughly 71.
  EXPECT_GT(exact_zero, 20);
}

// Points rounded onto random planes at several magnitudes, or put exactly on an integer plane,
// then moved by a few ulps: many are exactly coplanar, many lie within the floating-point stage's
// error, and the sign always matches the exact determinant, also for argument orders that keep or
// swap the parity.
TEST(Predicates, Orient3dNearlyCoplanarMatchesTheExactSign) {
  std::mt19937_64 rng(7031);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> jitter(-2, 2);
  const double scales[] = {1.0, 1e-9, 7e4, 3e15};
  int exact_zero = 0, naive_wrong = 0;
  for (int n = 0; n < 6000; ++n) {
    const double s = scales[n % 4];
    std::array<Point3, 4> p;
    if (n % 3 == 0) {
      // The plane z = x + 2y through integer points, exact at every magnitude used here.
      const double o = std::round(s * unit(rng) / 4);
      const auto z = [](double x, double y) { return Point3{x, y, x + 2 * y}; };
      // n % 2 picks the fourth point. Before jitter all four lie on the plane.
      p = {z(o, o - 1), z(o + 1, o - 3), z(o - 2, o + 5), z(o + 7, o + (n % 2 ? 1 : 4))};
    } else {
      const Point3 o{s * unit(rng), s * unit(rng), s * unit(rng)};
      const Point3 u{unit(rng), unit(rng), unit(rng)}, v{unit(rng), unit(rng), unit(rng)};
      for (auto& q : p) {
        const double a = unit(rng), b = unit(rng);
        q = {o[0] + s * (a * u[0] + b * v[0]), o[1] + s * (a * u[1] + b * v[1]), o[2] + s * (a * u[2] + b * v[2])};
      }
    }
    // Between -2 and 2 ulps on one coordinate of the fourth point. Zero jitter in about one in
    // five of the 2000 integer cases gives an exact zero.
    p[3][n % 3] = ulps(p[3][n % 3], jitter(rng));
    const auto& [a, b, c, d] = p;
    const int truth = exact_orient3d(a, b, c, d);
    exact_zero += truth == 0;
    // The same determinant, rows a - d, b - d, c - d, expanded in doubles. It is counted but never
    // asserted.
    const double naive = (a[2] - d[2]) * ((b[0] - d[0]) * (c[1] - d[1]) - (c[0] - d[0]) * (b[1] - d[1])) +
                         (b[2] - d[2]) * ((c[0] - d[0]) * (a[1] - d[1]) - (a[0] - d[0]) * (c[1] - d[1])) +
                         (c[2] - d[2]) * ((a[0] - d[0]) * (b[1] - d[1]) - (b[0] - d[0]) * (a[1] - d[1]));
    naive_wrong += sign(naive) != truth;
    ASSERT_EQ(sign(orient3d(a, b, c, d)), truth) << n;
    // Cycling the first three points keeps the sign; swapping a with b, or c with d, flips it.
    ASSERT_EQ(sign(orient3d(b, c, a, d)), truth) << n;
    ASSERT_EQ(sign(orient3d(b, a, c, d)), -truth) << n;
    ASSERT_EQ(sign(orient3d(a, b, d, c)), -truth) << n;
  }
  EXPECT_GT(exact_zero, 200);
  EXPECT_GT(naive_wrong, 0);
}
