// Error-free transformations of doubles, and sums and products carried to about twice their
// precision on them.
//
// Each transformation returns the rounded result `hi` and the exact rounding error `lo` (hi + lo is
// exact). They rely on round-to-nearest binary64 arithmetic evaluated exactly as written (no
// contraction into fused multiply-adds, no reassociation), and they are odd: negated inputs give
// exactly negated outputs, so a line or plane turned over gives every side value turned over.
// The exact predicates build their expansions from them; the clipping carries a line or a plane
// from a far anchor with them (polygon_clip.h, polyhedron_clip.h).
#pragma once

namespace velkran::geometry::error_free {

inline void two_sum(double a, double b, double& hi, double& lo) {
  hi = a + b;
  const double bv = hi - a;
  const double av = hi - bv;
  lo = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& hi, double& lo) {
  hi = a - b;
  const double bv = a - hi;
  const double av = hi + bv;
  lo = (a - av) + (bv - b);
}

// Veltkamp split of a into two halves of at most 26 significant bits each.
inline void split(double a, double& hi, double& lo) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * a;
  const double big = c - a;
  hi = c - big;
  lo = a - hi;
}

inline void two_product(double a, double b, double& hi, double& lo) {
  hi = a * b;
  double ahi, alo, bhi, blo;
  split(a, ahi, alo);
  split(b, bhi, blo);
  const double err1 = hi - ahi * bhi;
  const double err2 = err1 - alo * bhi;
  const double err3 = err2 - ahi * blo;
  lo = alo * blo - err3;
}

// A number held as hi + lo, |lo| at most about half a unit in the last place of hi: twice the
// precision of a double.
struct Double2 {
  double hi = 0.0, lo = 0.0;
};

// a - b exactly.
inline Double2 difference(double a, double b) {
  Double2 d;
  two_diff(a, b, d.hi, d.lo);
  return d;
}

// x y to about 2^-104 of |x y| (the product of the two low parts, below that, is left out).
inline Double2 product(const Double2& x, const Double2& y) {
  Double2 p;
  two_product(x.hi, y.hi, p.hi, p.lo);
  p.lo += x.hi * y.lo + x.lo * y.hi;
  two_sum(p.hi, p.lo, p.hi, p.lo);
  return p;
}

// x + y to about 2^-104 of |x| + |y|.
inline Double2 sum(const Double2& x, const Double2& y) {
  Double2 s;
  two_sum(x.hi, y.hi, s.hi, s.lo);
  s.lo += x.lo + y.lo;
  two_sum(s.hi, s.lo, s.hi, s.lo);
  return s;
}

inline Double2 negated(const Double2& x) { return {-x.hi, -x.lo}; }

}  // namespace velkran::geometry::error_free
