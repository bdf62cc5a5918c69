/*
 * Evaluates the four sign predicates in two stages. The first is a plain floating-point
 * determinant, accepted when its magnitude clears a bound scaled by the permanent. Otherwise the
 * determinant is evaluated again exactly in expansion arithmetic. expansion_sum and
 * scale_expansion are the only exact building blocks. orient2d and orient3d feed them fixed-size
 * stack arrays through exact_diff, pair_product and pair_minor, while incircle and insphere use
 * the growable Expansion class, whose operators chain the same two routines. Every exact stage
 * returns the largest component of its result, whose sign is the determinant's exact sign.
 */
#include "geometry/predicates.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "geometry/error_free.h"

namespace velkran::geometry {

namespace {

// The error-free transformations the expansions are built from (error_free.h).
using error_free::two_diff;
using error_free::two_product;
using error_free::two_sum;

// --- expansions ----------------------------------------------------------------------------------
// An expansion is a sum of doubles, stored in increasing order of magnitude, pairwise
// non-overlapping, without zeros; an empty expansion is 0. Its sign is the sign of its last
// (largest) component.

// h = e + f; h needs room for |e| + |f| components. Returns the length of h.
std::size_t expansion_sum(const double* e, std::size_t ne, const double* f, std::size_t nf, double* h) {
  // Both inputs empty gives the empty result; without this the first next() below would read past
  // the end of both inputs.
  if (ne == 0 && nf == 0) return 0;
  std::size_t i = 0, j = 0, nh = 0;
  // Merge by magnitude, carrying the running sum q; every rounding error leaves as a component.
  const auto next = [&]() {
    // Takes from e when f is used up, or when e's head is no larger in magnitude; a tie goes to e.
    // The loop condition guarantees that at least one side still has a component here.
    if (j >= nf || (i < ne && std::abs(e[i]) <= std::abs(f[j]))) return e[i++];
    return f[j++];
  };
  // q starts as the smallest input component and absorbs each following one in order of magnitude.
  double q = next();
  while (i < ne || j < nf) {
    double hi, lo;
    // two_sum splits q + next() into a rounded sum hi and its exact error lo, so hi + lo equals
    // the two inputs with no loss.
    two_sum(q, next(), hi, lo);
    // A zero error is dropped to keep the no-zeros rule; the emitted errors come out in increasing
    // magnitude.
    if (lo != 0.0) h[nh++] = lo;
    q = hi;
  }
  // The carried sum becomes the largest component. It is also stored when it is zero and nothing
  // was emitted, so that the lone-zero check below can see it. Example: e = {1}, f = {-1} gives
  // two_sum(1, -1) = (0, 0), so nh = 0, h = {0}, and the function returns 0.
  if (q != 0.0 || nh == 0) h[nh++] = q;
  // A lone zero stands for the empty expansion.
  if (nh == 1 && h[0] == 0.0) return 0;
  return nh;
}

// h = b * e; h needs room for 2|e| components. Returns the length of h.
std::size_t scale_expansion(const double* e, std::size_t ne, double b, double* h) {
  // A zero factor or an empty expansion gives zero, which is the empty expansion.
  if (ne == 0 || b == 0.0) return 0;
  std::size_t nh = 0;
  double q, lo;
  // The lowest product is split exactly into q + lo. Its error lo is the smallest output
  // component.
  two_product(e[0], b, q, lo);
  if (lo != 0.0) h[nh++] = lo;
  for (std::size_t i = 1; i < ne; ++i) {
    double p_hi, p_lo, s, s_lo;
    two_product(e[i], b, p_hi, p_lo);
    // The low half of each new product is merged with the carry first, and any rounding error is
    // emitted. The high half is then added, and its error is emitted too. Each input component can
    // therefore add at most two outputs, which is the 2|e| room stated above.
    two_sum(q, p_lo, s, s_lo);
    if (s_lo != 0.0) h[nh++] = s_lo;
    two_sum(p_hi, s, q, s_lo);
    if (s_lo != 0.0) h[nh++] = s_lo;
  }
  // The final carry is the largest component, kept only if nonzero.
  if (q != 0.0) h[nh++] = q;
  return nh;
}

// Growable expansion for the exact stages whose worst-case length is too large for the stack.
class Expansion {
 public:
  Expansion() = default;
  // Builds the exact difference a - b as at most two components, dropping any that are zero.
  static Expansion diff(double a, double b) {
    double hi, lo;
    two_diff(a, b, hi, lo);
    return from_pair(hi, lo);
  }
  Expansion operator+(const Expansion& o) const {
    Expansion r;
    // Sized for the worst case that expansion_sum may write, then shrunk to the length it reports.
    r.c_.resize(c_.size() + o.c_.size());
    r.c_.resize(expansion_sum(c_.data(), c_.size(), o.c_.data(), o.c_.size(), r.c_.data()));
    return r;
  }
  Expansion operator-(const Expansion& o) const { return *this + o.negated(); }
  // Multiplies by scaling this expansion by each component of o and summing the partial products.
  // An empty operand on either side gives the empty (zero) result.
  Expansion operator*(const Expansion& o) const {
    Expansion acc, term;
    for (double b : o.c_) {
      term.c_.resize(2 * c_.size());
      term.c_.resize(scale_expansion(c_.data(), c_.size(), b, term.c_.data()));
      acc = acc + term;
    }
    return acc;
  }
  // The largest component: zero exactly when the expansion is zero, and of its sign.
  double leading() const { return c_.empty() ? 0.0 : c_.back(); }

 private:
  static Expansion from_pair(double hi, double lo) {
    Expansion r;
    // Pushes lo before hi to keep increasing magnitude, skipping zeros so that an exact difference
    // of one component stays valid.
    if (lo != 0.0) r.c_.push_back(lo);
    if (hi != 0.0) r.c_.push_back(hi);
    return r;
  }
  Expansion negated() const {
    Expansion r = *this;
    // Flipping every sign keeps the magnitudes, so the ordering and non-overlap still hold.
    for (double& v : r.c_) v = -v;
    return r;
  }
  std::vector<double> c_;
};

// A difference of two doubles (error_free::difference) as an exact two-component expansion, its
// smaller component first (possibly zero, which the expansion routines accept as input).
using Pair = std::array<double, 2>;
inline Pair exact_diff(double a, double b) {
  const error_free::Double2 d = error_free::difference(a, b);
  return {d.lo, d.hi};
}

// x * y for two two-component expansions; out needs room for 8 components. Returns its length.
std::size_t pair_product(const Pair& x, const Pair& y, double* out) {
  std::array<double, 4> t0, t1;
  // Each two-component scaling yields at most 4 components, and their sum at most 8.
  const std::size_t n0 = scale_expansion(x.data(), 2, y[0], t0.data());
  const std::size_t n1 = scale_expansion(x.data(), 2, y[1], t1.data());
  return expansion_sum(t0.data(), n0, t1.data(), n1, out);
}

// x0 * y0 - x1 * y1; out needs room for 16 components. Returns its length.
std::size_t pair_minor(const Pair& x0, const Pair& y0, const Pair& x1, const Pair& y1, double* out) {
  std::array<double, 8> left, right;
  const std::size_t nl = pair_product(x0, y0, left.data());
  const std::size_t nr = pair_product(x1, y1, right.data());
  // Negating the right product in place turns the single expansion_sum below into a subtraction.
  for (std::size_t i = 0; i < nr; ++i) right[i] = -right[i];
  return expansion_sum(left.data(), nl, right.data(), nr, out);
}

double orient2d_exact(const Point2& a, const Point2& b, const Point2& c) {
  // The differences are exact as two-component expansions, so the products below are exact too.
  std::array<double, 16> det;
  // The arguments follow orient2d's formula (ax - cx)(by - cy) - (ay - cy)(bx - cx), term for
  // term.
  const std::size_t nd = pair_minor(exact_diff(a[0], c[0]), exact_diff(b[1], c[1]), exact_diff(a[1], c[1]),
                                    exact_diff(b[0], c[0]), det.data());
  // An empty expansion means the determinant is exactly zero.
  return nd == 0 ? 0.0 : det[nd - 1];
}

double orient3d_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  // The same cofactor expansion as the floating-point stage, every step exact; at most
  // 3 x 64 components, all on the stack.
  const Pair adx = exact_diff(a[0], d[0]), ady = exact_diff(a[1], d[1]), adz = exact_diff(a[2], d[2]);
  const Pair bdx = exact_diff(b[0], d[0]), bdy = exact_diff(b[1], d[1]), bdz = exact_diff(b[2], d[2]);
  const Pair cdx = exact_diff(c[0], d[0]), cdy = exact_diff(c[1], d[1]), cdz = exact_diff(c[2], d[2]);
  // minor * z for a two-component z; out needs room for 64 components.
  const auto term = [](const Pair& x0, const Pair& y0, const Pair& x1, const Pair& y1, const Pair& z, double* out) {
    std::array<double, 16> m;
    const std::size_t nm = pair_minor(x0, y0, x1, y1, m.data());
    std::array<double, 32> t0, t1;
    const std::size_t n0 = scale_expansion(m.data(), nm, z[0], t0.data());
    const std::size_t n1 = scale_expansion(m.data(), nm, z[1], t1.data());
    return expansion_sum(t0.data(), n0, t1.data(), n1, out);
  };
  std::array<double, 64> ta, tb, tc;
  // The three calls match orient3d's cofactors in order: adz, bdz and cdz each multiply the same
  // minors.
  const std::size_t na = term(bdx, cdy, cdx, bdy, adz, ta.data());
  const std::size_t nb = term(cdx, ady, adx, cdy, bdz, tb.data());
  const std::size_t nc = term(adx, bdy, bdx, ady, cdz, tc.data());
  std::array<double, 128> ab;
  const std::size_t nab = expansion_sum(ta.data(), na, tb.data(), nb, ab.data());
  std::array<double, 192> det;
  const std::size_t nd = expansion_sum(ab.data(), nab, tc.data(), nc, det.data());
  return nd == 0 ? 0.0 : det[nd - 1];
}

double incircle_exact(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const Expansion adx = Expansion::diff(a[0], d[0]), ady = Expansion::diff(a[1], d[1]);
  const Expansion bdx = Expansion::diff(b[0], d[0]), bdy = Expansion::diff(b[1], d[1]);
  const Expansion cdx = Expansion::diff(c[0], d[0]), cdy = Expansion::diff(c[1], d[1]);
  // Each lift is the squared distance to d, computed exactly.
  const Expansion alift = adx * adx + ady * ady;
  const Expansion blift = bdx * bdx + bdy * bdy;
  const Expansion clift = cdx * cdx + cdy * cdy;
  // This is the same cofactor grouping as incircle's floating-point stage, so both stages compute
  // one polynomial.
  const Expansion det = alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                        clift * (adx * bdy - bdx * ady);
  return det.leading();
}

double insphere_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
  // All differences are taken against e, matching insphere's floating-point stage.
  const auto diff = [&](const Point3& p, int k) { return Expansion::diff(p[k], e[k]); };
  const Expansion aex = diff(a, 0), aey = diff(a, 1), aez = diff(a, 2);
  const Expansion bex = diff(b, 0), bey = diff(b, 1), bez = diff(b, 2);
  const Expansion cex = diff(c, 0), cey = diff(c, 1), cez = diff(c, 2);
  const Expansion dex = diff(d, 0), dey = diff(d, 1), dez = diff(d, 2);
  const Expansion ab = aex * bey - bex * aey;
  const Expansion bc = bex * cey - cex * bey;
  const Expansion cd = cex * dey - dex * cey;
  const Expansion da = dex * aey - aex * dey;
  const Expansion ac = aex * cey - cex * aey;
  const Expansion bd = bex * dey - dex * bey;
  const Expansion abc = aez * bc - bez * ac + cez * ab;
  const Expansion bcd = bez * cd - cez * bd + dez * bc;
  const Expansion cda = cez * da + dez * ac + aez * cd;
  const Expansion dab = dez * ab + aez * bd + bez * da;
  const Expansion alift = aex * aex + aey * aey + aez * aez;
  const Expansion blift = bex * bex + bey * bey + bez * bez;
  const Expansion clift = cex * cex + cey * cey + cez * cez;
  const Expansion dlift = dex * dex + dey * dey + dez * dez;
  const Expansion det = (dlift * abc - clift * dab) + (blift * cda - alift * bcd);
  return det.leading();
}

}  // namespace

double orient2d(const Point2& a, const Point2& b, const Point2& c) {
  const double detleft = (a[0] - c[0]) * (b[1] - c[1]);
  const double detright = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = detleft - detright;
  // With products of opposite signs (or a zero one) the subtraction cannot cancel: det is right.
  double detsum;
  // When the two products have opposite signs or one is zero, det is one rounded sum of
  // same-signed magnitudes and its sign is already right. Example: detleft = 6, detright = -2
  // returns det = 8 here.
  if (detleft > 0.0) {
    if (detright <= 0.0) return det;
    detsum = detleft + detright;
  } else if (detleft < 0.0) {
    if (detright >= 0.0) return det;
    // Both products are negative here, so this is |detleft| + |detright|.
    detsum = -detleft - detright;
  } else {
    return det;
  }
  const double bound = kOrient2dBound * detsum;
  // Example: detsum = 1 gives a bound of about 3.3e-16, so det = 1e-10 is returned at once, while
  // det = 1e-17 goes to the exact stage.
  if (det >= bound || -det >= bound) return det;
  return orient2d_exact(a, b, c);
}

double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  // The permanent is the same expression built from absolute values, which bounds the size of the
  // rounding error in det.
  const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * std::abs(adz) +
                           (std::abs(cdxady) + std::abs(adxcdy)) * std::abs(bdz) +
                           (std::abs(adxbdy) + std::abs(bdxady)) * std::abs(cdz);
  const double bound = kOrient3dBound * permanent;
  // A NaN det, or an infinite permanent, fails both comparisons and falls through to the exact
  // stage.
  if (det > bound || -det > bound) return det;
  return orient3d_exact(a, b, c, d);
}

double incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  const double adx = a[0] - d[0], ady = a[1] - d[1];
  const double bdx = b[0] - d[0], bdy = b[1] - d[1];
  const double cdx = c[0] - d[0], cdy = c[1] - d[1];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  // The lifts are sums of squares and already nonnegative, so they enter without abs.
  const double permanent = (std::abs(bdxcdy) + std::abs(cdxbdy)) * alift +
                           (std::abs(cdxady) + std::abs(adxcdy)) * blift +
                           (std::abs(adxbdy) + std::abs(bdxady)) * clift;
  const double bound = kIncircleBound * permanent;
  if (det > bound || -det > bound) return det;
  return incircle_exact(a, b, c, d);
}

double insphere(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e) {
  const double aex = a[0] - e[0], aey = a[1] - e[1], aez = a[2] - e[2];
  const double bex = b[0] - e[0], bey = b[1] - e[1], bez = b[2] - e[2];
  const double cex = c[0] - e[0], cey = c[1] - e[1], cez = c[2] - e[2];
  const double dex = d[0] - e[0], dey = d[1] - e[1], dez = d[2] - e[2];
  const double aexbey = aex * bey, bexaey = bex * aey;
  const double bexcey = bex * cey, cexbey = cex * bey;
  const double cexdey = cex * dey, dexcey = dex * cey;
  const double dexaey = dex * aey, aexdey = aex * dey;
  const double aexcey = aex * cey, cexaey = cex * aey;
  const double bexdey = bex * dey, dexbey = dex * bey;
  const double ab = aexbey - bexaey, bc = bexcey - cexbey, cd = cexdey - dexcey;
  const double da = dexaey - aexdey, ac = aexcey - cexaey, bd = bexdey - dexbey;
  const double abc = aez * bc - bez * ac + cez * ab;
  const double bcd = bez * cd - cez * bd + dez * bc;
  const double cda = cez * da + dez * ac + aez * cd;
  const double dab = dez * ab + aez * bd + bez * da;
  const double alift = aex * aex + aey * aey + aez * aez;
  const double blift = bex * bex + bey * bey + bez * bez;
  const double clift = cex * cex + cey * cey + cez * cez;
  const double dlift = dex * dex + dey * dey + dez * dez;
  const double det = (dlift * abc - clift * dab) + (blift * cda - alift * bcd);

  // These absolute values and the per-minor sums below mirror each cofactor of det, giving the
  // permanent of the same shape.
  const double az = std::abs(aez), bz = std::abs(bez), cz = std::abs(cez), dz = std::abs(dez);
  const double ab_p = std::abs(aexbey) + std::abs(bexaey);
  const double bc_p = std::abs(bexcey) + std::abs(cexbey);
  const double cd_p = std::abs(cexdey) + std::abs(dexcey);
  const double da_p = std::abs(dexaey) + std::abs(aexdey);
  const double ac_p = std::abs(aexcey) + std::abs(cexaey);
  const double bd_p = std::abs(bexdey) + std::abs(dexbey);
  const double permanent = (cd_p * bz + bd_p * cz + bc_p * dz) * alift +
                           (da_p * cz + ac_p * dz + cd_p * az) * blift +
                           (ab_p * dz + bd_p * az + da_p * bz) * clift +
                           (bc_p * az + ac_p * bz + ab_p * cz) * dlift;
  const double bound = kInsphereBound * permanent;
  if (det > bound || -det > bound) return det;
  return insphere_exact(a, b, c, d, e);
}

}  // namespace velkran::geometry
