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
#include <map>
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
  // f(test) with test(i) == passes(i, pred), made once for the loop over the elements: one value
  // per element (the common case) gets a test without any per-element bookkeeping.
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

template <class Pred, class F>
decltype(auto) ComparedArrays::with_test(const Pred& pred, F&& f) const {
  if (shape_.size() <= 1) {
    const double* l = left_;
    const double* r = right_;
    const std::ptrdiff_t ls = shape_.empty() ? 0 : left_strides_[0], rs = shape_.empty() ? 0 : right_strides_[0];
    return f([=](std::uint64_t i) {
      const auto ii = static_cast<std::ptrdiff_t>(i);
      return static_cast<bool>(pred(l[ii * ls], r[ii * rs]));
    });
  }
  return f([this, &pred](std::uint64_t i) { return passes(i, pred); });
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
