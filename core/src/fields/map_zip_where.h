// Which elements pass a value-by-value comparison of two fields, element type by element type:
//
//   map_zip_where(left, right, pred) -> {each type of left: the passing indices, ascending}
//   compared_arrays(left, right)     -> {each type of left: its two arrays read at one shape},
//                                       whose passing_words(pred) give the same as bitmaps
//
// The shape-giving operand is chosen once per call: the left field when its first array (that of
// its smallest element type) has more axes than the right field's first array, else the right
// field. For every element type of the left field, both arrays are stretched onto the
// shape-giving array's shape by the rule of `broadcast.h` (missing leading axes and axes of
// length 1 repeat; stretched values are read in place, never copied), and element i, counted
// along that shape's first axis, passes when pred(l, r) holds at every position whose first index
// is i: its one value, its row of components, or its whole matrix. An element without values (a
// component axis of length 0) passes; a shape without axes counts as one element with index 0.
// Every type of the left field has an entry, an empty one when nothing passes.
//
// The mesh is not involved: indices are positions along the arrays' first axis, whatever the
// blocks hold. Elements are compared in parallel chunks; the result does not depend on the pool.
//
// Stops (both from `compared_arrays`, so before any value is compared):
//   - "Fields with element types {:?}, {:?} are not compatible for operation" unless both fields
//     hold the same element types;
//   - "a field comparison needs operands with at least one element type" when both are empty;
//   - "cannot broadcast an array of shape {:?} onto shape {:?}" when an array does not stretch
//     onto the shape-giving one (the array's shape, then the shape it was stretched to).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/ndarray.h"
#include "mesh/parallel.h"

namespace velkran::fields {

// The two arrays of one element type, both read at the compared shape. Holds pointers into the
// arrays: it must not outlive them.
class ComparedArrays {
 public:
  // Stops with the broadcasting failure when either array does not stretch onto `shape`.
  ComparedArrays(const mesh::ArrayF64& left, const mesh::ArrayF64& right, mesh::Shape shape);

  // The number of elements: the length of the first axis, 1 for a shape without axes.
  std::size_t size() const { return shape_.empty() ? 1 : shape_[0]; }
  // Whether the compared shape has a first axis to count elements along.
  bool has_element_axis() const { return !shape_.empty(); }
  // One bit per element, set when it passes: bit i % 64 of word i / 64, for i < size(). Filled in
  // parallel chunks of words, without a branch per element.
  template <class Pred>
  std::vector<std::uint64_t> passing_words(const Pred& pred) const;

 private:
  // Whether pred(l, r) holds at every position of element i (i < size()).
  template <class Pred>
  bool passes(std::uint64_t i, const Pred& pred) const;
  // f(test) with test(i) == passes(i, pred) and test.word(base) the passing bits of the 64
  // elements from `base` on, made once for the loop over the elements: one value per element
  // (the common case) gets a test without any per-element bookkeeping.
  template <class Pred, class F>
  decltype(auto) with_test(const Pred& pred, F&& f) const;

  mesh::Shape shape_;
  mesh::Strides left_strides_, right_strides_;
  const double* left_;
  const double* right_;
  std::size_t rows_ = 1;  // rows of the last axis per element; 0 when an element has no value
};

std::map<mesh::ElementType, ComparedArrays> compared_arrays(const mesh::FieldBase& left, const mesh::FieldBase& right);

template <class Pred>
mesh::ElementIds map_zip_where(const mesh::FieldBase& left, const mesh::FieldBase& right, const Pred& pred);

// --- implementation -----------------------------------------------------------------------------

template <class Pred>
bool ComparedArrays::passes(std::uint64_t i, const Pred& pred) const {
  const std::size_t nd = shape_.size();
  const auto ii = static_cast<std::ptrdiff_t>(i);
  const double* l = nd == 0 ? left_ : left_ + ii * left_strides_[0];
  const double* r = nd == 0 ? right_ : right_ + ii * right_strides_[0];
  if (nd <= 1) return pred(*l, *r);
  const std::size_t m = shape_[nd - 1];
  const std::ptrdiff_t lstep = left_strides_[nd - 1], rstep = right_strides_[nd - 1];
  for (std::size_t row = 0; row < rows_; ++row) {
    // The row's position on the axes between the first and the last one.
    std::ptrdiff_t lo = 0, ro = 0;
    std::size_t rest = row;
    for (std::size_t k = nd - 1; k-- > 1;) {
      const auto at = static_cast<std::ptrdiff_t>(rest % shape_[k]);
      rest /= shape_[k];
      lo += at * left_strides_[k];
      ro += at * right_strides_[k];
    }
    for (std::size_t j = 0; j < m; ++j) {
      const auto jj = static_cast<std::ptrdiff_t>(j);
      if (!pred(l[lo + jj * lstep], r[ro + jj * rstep])) return false;
    }
  }
  return true;
}

// Two values compared at once through the vector extension of GCC and Clang: a comparison of
// pairs gives each lane all ones where the scalar comparison holds (NaN included) and zeros
// elsewhere. A predicate written for any operand type (`[](auto a, auto b) { return a > b; }`)
// takes pairs; one written for doubles alone is called value by value.
using ValuePair = double __attribute__((vector_size(16)));
using LanePair = std::int64_t __attribute__((vector_size(16)));

template <class Pred>
inline constexpr bool kComparesPairs = requires(const Pred& pred, ValuePair a) { pred(a, a); };

// The word of the 64 elements from `base` on: whether each passes goes into a byte first (a loop
// without branches), then eight bytes at a time into bits. Multiplying eight bytes of 0 or 1 by
// 0x0102040810204080 moves byte j to bit 56 + j; the other products land on distinct bits below
// 56 or beyond 63, so nothing carries.
template <class Test>
std::uint64_t word_by_bytes(const Test& test, std::uint64_t base) {
  unsigned char passed[64];
  for (std::uint64_t k = 0; k < 64; ++k) passed[k] = test(base + k) ? 1 : 0;
  std::uint64_t bits = 0;
  for (std::size_t g = 0; g < 8; ++g) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, passed + 8 * g, 8);  // little-endian: byte j is the element base + 8g + j
    bits |= ((eight * 0x0102040810204080ULL) >> 56) << (8 * g);
  }
  return bits;
}

// One value per element on each side, `lstep` and `rstep` values apart (0: one value for every
// element). Steps given as std::integral_constant are known to the compiler: with 1 or 0 on both
// sides and a predicate on pairs, a word is compared two elements at a time in vector registers.
template <class Pred, class LStep, class RStep>
struct OneValueTest {
  const double* l;
  const double* r;
  LStep lstep;
  RStep rstep;
  const Pred& pred;

  bool operator()(std::uint64_t i) const {
    const auto ii = static_cast<std::ptrdiff_t>(i);
    return static_cast<bool>(pred(l[ii * lstep], r[ii * rstep]));
  }

  std::uint64_t word(std::uint64_t base) const {
    if constexpr (kComparesPairs<Pred> && !std::is_same_v<LStep, std::ptrdiff_t> &&
                  !std::is_same_v<RStep, std::ptrdiff_t>) {
      const double* lw = l + static_cast<std::ptrdiff_t>(base) * lstep;
      const double* rw = r + static_cast<std::ptrdiff_t>(base) * rstep;
      const auto pair = [](const double* p, std::size_t k, auto step) {
        if constexpr (decltype(step)::value == 0) {
          return ValuePair{p[0], p[0]};
        } else {
          ValuePair v;
          std::memcpy(&v, p + k, sizeof v);
          return v;
        }
      };
      // Lane 0 holds the even elements, lane 1 the odd ones; each sets its own bit. Unrolled, the
      // loads of a whole word are in flight at once.
      LanePair bits = {0, 0};
#pragma GCC unroll 32
      for (std::size_t k = 0; k < 64; k += 2) {
        bits |= reinterpret_cast<LanePair>(pred(pair(lw, k, lstep), pair(rw, k, rstep))) & (LanePair{1, 2} << k);
      }
      return static_cast<std::uint64_t>(bits[0] | bits[1]);
    } else {
      return word_by_bytes(*this, base);
    }
  }
};

template <class Pred, class F>
decltype(auto) ComparedArrays::with_test(const Pred& pred, F&& f) const {
  if (shape_.size() > 1) {
    struct Rows {
      const ComparedArrays& arrays;
      const Pred& pred;
      bool operator()(std::uint64_t i) const { return arrays.passes(i, pred); }
      std::uint64_t word(std::uint64_t base) const { return word_by_bytes(*this, base); }
    };
    return f(Rows{*this, pred});
  }
  const auto test = [&](auto lstep, auto rstep) {
    return f(OneValueTest<Pred, decltype(lstep), decltype(rstep)>{left_, right_, lstep, rstep, pred});
  };
  const std::ptrdiff_t ls = shape_.empty() ? 0 : left_strides_[0], rs = shape_.empty() ? 0 : right_strides_[0];
  // The common layouts (a field against a constant, two fields) with their steps known to the
  // compiler.
  using Next = std::integral_constant<std::ptrdiff_t, 1>;
  using Same = std::integral_constant<std::ptrdiff_t, 0>;
  if (ls == 1 && rs == 0) return test(Next{}, Same{});
  if (ls == 1 && rs == 1) return test(Next{}, Next{});
  if (ls == 0 && rs == 1) return test(Same{}, Next{});
  return test(ls, rs);
}

// Words per parallel chunk: at least mesh::kMinChunk elements.
inline constexpr std::size_t kMinChunkWords = (mesh::kMinChunk + 63) / 64;

template <class Pred>
std::vector<std::uint64_t> ComparedArrays::passing_words(const Pred& pred) const {
  const std::size_t n = size();
  std::vector<std::uint64_t> words((n + 63) / 64);
  with_test(pred, [&](const auto& test) {
    mesh::parallel_chunks(words.size(), kMinChunkWords, [&](std::size_t, std::size_t b, std::size_t e) {
      for (std::size_t w = b; w < e; ++w) {
        const std::uint64_t base = w * 64;
        const std::uint64_t m = std::min<std::uint64_t>(64, n - base);
        if (m == 64) {
          words[w] = test.word(base);
          continue;
        }
        // Without branches: whether a value passes is as unpredictable as the values.
        std::uint64_t bits = 0;
        for (std::uint64_t k = 0; k < m; ++k) bits |= std::uint64_t{test(base + k)} << k;
        words[w] = bits;
      }
    });
    return 0;
  });
  return words;
}

template <class Pred>
mesh::ElementIds map_zip_where(const mesh::FieldBase& left, const mesh::FieldBase& right, const Pred& pred) {
  mesh::ElementIds out;
  for (const auto& [t, c] : compared_arrays(left, right)) {
    const std::vector<std::uint64_t> words = c.passing_words(pred);
    out.ids.emplace(t, mesh::parallel_collect<std::uint64_t>(
                           words.size(),
                           [&](std::size_t w, std::vector<std::uint64_t>& kept) {
                             for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                               kept.push_back(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
                             }
                           },
                           kMinChunkWords));
  }
  return out;
}

}  // namespace velkran::fields
