// NdArray<T>: an n-dimensional array of f64 or u64 values with dynamic rank, signed strides
// (counted in elements) and an offset into a reference-counted buffer.
//
// One type covers every storage form the library speaks of:
//   - shared:         copies are cheap (one more owner of the buffer);
//   - borrowed view:  slicing, transposing and axis reversal return arrays over the same buffer;
//   - copy-on-write:  every write first makes the buffer unique, copying it while other owners
//                     exist, so a copy or view taken earlier never sees the change;
//   - plainly owned:  a uniquely held buffer, written in place and grown in amortised O(1).
// The buffer is an ArrayBuffer (mesh/array_buffer.h): an array that is about to be written in full
// (`for_overwrite`) is allocated without a fill. Reads that take an index from outside are
// checked and stop on a bad index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "mesh/array_buffer.h"
#include "mesh/stop.h"

namespace velkran::mesh {

using Shape = std::vector<std::size_t>;
using Strides = std::vector<std::ptrdiff_t>;

// Row-major strides; all zero when an axis has length zero.
Strides default_strides(const Shape& shape);
std::size_t shape_size(const Shape& shape);
std::string shape_text(const Shape& shape);  // "[2, 3]"

template <class T>
class NdArray {
 public:
  using value_type = T;

  // An empty one-dimensional array.
  NdArray() : NdArray(Shape{0}) {}
  // A zero-filled array of the given shape.
  explicit NdArray(Shape shape) : NdArray(shape, zeroed_buffer<T>(shape_size(shape))) {}
  // An array over `data` in row-major order; the length must match the shape.
  NdArray(Shape shape, ArrayBuffer<T> data) : shape_(std::move(shape)) {
    if (data.size() != shape_size(shape_)) {
      stop("array data of length " + std::to_string(data.size()) + " does not fit the shape " +
           shape_text(shape_));
    }
    buf_ = std::make_shared<ArrayBuffer<T>>(std::move(data));
    strides_ = default_strides(shape_);
  }
  // An array of the given shape whose values are left unwritten: the caller writes every one
  // (through values_mut) before anything reads it.
  static NdArray for_overwrite(Shape shape) {
    auto data = buffer_for_overwrite<T>(shape_size(shape));
    return NdArray(std::move(shape), std::move(data));
  }
  static NdArray from_vec(ArrayBuffer<T> data) {
    const std::size_t n = data.size();
    return NdArray(Shape{n}, std::move(data));
  }
  static NdArray scalar(T value) { return NdArray(Shape{}, ArrayBuffer<T>{value}); }
  // A view over an existing buffer with explicit strides; every reachable position must lie
  // inside the buffer.
  static NdArray view_of(std::shared_ptr<ArrayBuffer<T>> buf, Shape shape, Strides strides,
                         std::ptrdiff_t offset);

  // --- shape -----------------------------------------------------------------------------------
  std::size_t ndim() const { return shape_.size(); }
  const Shape& shape() const { return shape_; }
  const Strides& strides() const { return strides_; }
  std::size_t size() const { return shape_size(shape_); }
  // Length of axis 0 (the element axis of mesh arrays); 1 for an array without axes.
  std::size_t len() const { return shape_.empty() ? 1 : shape_[0]; }
  std::size_t dim(std::size_t axis) const {
    check_index(axis, shape_.size(), "axis");
    return shape_[axis];
  }
  bool is_standard_layout() const;
  // Contiguous in column-major order (axes of length one ignored).
  bool is_fortran_layout() const;

  // --- reading ---------------------------------------------------------------------------------
  // Contiguous values of a standard-layout array (stops otherwise).
  std::span<const T> values() const {
    if (!is_standard_layout()) stop("array is not contiguous in standard layout");
    return {buf_->data() + offset_, size()};
  }
  // Pointer to the first logical element (valid together with the strides).
  const T* data() const { return buf_->data() + offset_; }
  T operator[](std::size_t i) const {
    require_ndim(1);
    check_index(i, shape_[0], "array");
    return buf_->data()[offset_ + static_cast<std::ptrdiff_t>(i) * strides_[0]];
  }
  T at(std::size_t i, std::size_t j) const {
    require_ndim(2);
    check_index(i, shape_[0], "row");
    check_index(j, shape_[1], "column");
    return buf_->data()[offset_ + static_cast<std::ptrdiff_t>(i) * strides_[0] +
                        static_cast<std::ptrdiff_t>(j) * strides_[1]];
  }
  // Row i of a two-dimensional array whose rows are contiguous.
  std::span<const T> row(std::size_t i) const {
    require_ndim(2);
    check_index(i, shape_[0], "row");
    if (shape_[1] > 1 && strides_[1] != 1) stop("array row is not contiguous");
    return {buf_->data() + offset_ + static_cast<std::ptrdiff_t>(i) * strides_[0], shape_[1]};
  }
  // Calls f(value) for every element in logical row-major order, whatever the layout.
  template <class F>
  void for_each(F&& f) const;
  std::vector<T> to_vec() const {
    std::vector<T> out;
    reserve_buffer(out, size());
    for_each([&](T v) { out.push_back(v); });
    return out;
  }

  // --- views (share the buffer) ----------------------------------------------------------------
  NdArray index_axis0(std::size_t i) const;                    // drops axis 0
  NdArray slice_axis0(std::size_t begin, std::size_t end) const;
  NdArray reversed_axis(std::size_t axis) const;               // negative stride
  NdArray transposed() const;                                  // reverses the axes
  NdArray reshaped(Shape shape) const;                         // standard layout only
  // This array if it is in standard layout, otherwise a standard-layout copy.
  NdArray to_standard() const { return is_standard_layout() ? *this : deep_copy(); }
  // A new standard-layout buffer with the same values.
  NdArray deep_copy() const {
    NdArray out = for_overwrite(shape_);
    T* dst = out.buf_->data();
    for_each([&](T v) { *dst++ = v; });
    return out;
  }

  // --- writing (copy-on-write) -----------------------------------------------------------------
  bool is_unique() const { return buf_.use_count() == 1; }
  // Makes the buffer unique and the layout standard, then hands out the values for writing.
  std::span<T> values_mut() {
    make_unique_standard(0);
    return {buf_->data() + offset_, size()};
  }
  // Appends one value to a one-dimensional array; amortised O(1) while the buffer is unique.
  void push(T value) {
    require_ndim(1);
    make_unique_standard(1);
    buf_->push_back(value);
    shape_[0] += 1;
    reset_strides();
  }
  // Appends one row to a two-dimensional array; the row length must equal the column count.
  void push_row(std::span<const T> row) {
    require_ndim(2);
    if (row.size() != shape_[1]) {
      stop("row of length " + std::to_string(row.size()) + " does not fit an array of " +
           std::to_string(shape_[1]) + " columns");
    }
    make_unique_standard(row.size());
    buf_->insert(buf_->end(), row.begin(), row.end());
    shape_[0] += 1;
    reset_strides();
  }
  // Appends values along axis 0 of a one-dimensional array.
  void extend(std::span<const T> values) {
    require_ndim(1);
    make_unique_standard(values.size());
    buf_->insert(buf_->end(), values.begin(), values.end());
    shape_[0] += values.size();
    reset_strides();
  }

  // Identity of the underlying buffer: equal for arrays that share storage.
  const void* buffer_id() const { return buf_.get(); }
  // Values equal (shape and every element); layouts may differ.
  bool operator==(const NdArray& other) const {
    return shape_ == other.shape_ && to_vec() == other.to_vec();
  }

 private:
  void require_ndim(std::size_t n) const {
    if (shape_.size() != n) {
      stop("expected an array with " + std::to_string(n) + " axes, got " +
           std::to_string(shape_.size()));
    }
  }
  // Row-major strides for the current shape, written in place (appends call this per element).
  void reset_strides() {
    strides_.resize(shape_.size());
    std::ptrdiff_t acc = 1;
    bool empty = false;
    for (auto d : shape_) empty = empty || d == 0;
    for (std::size_t k = shape_.size(); k-- > 0;) {
      strides_[k] = empty ? 0 : acc;
      acc *= static_cast<std::ptrdiff_t>(shape_[k]);
    }
  }
  // Ensures the buffer is held by this array alone, in standard layout, starting at offset 0
  // and ending where the array ends, with room for `extra` more values.
  void make_unique_standard(std::size_t extra);

  std::shared_ptr<ArrayBuffer<T>> buf_;
  Shape shape_;
  Strides strides_;
  std::ptrdiff_t offset_ = 0;
};

using ArrayF64 = NdArray<double>;
using ArrayU64 = NdArray<std::uint64_t>;

// --- implementation -----------------------------------------------------------------------------

template <class T>
NdArray<T> NdArray<T>::view_of(std::shared_ptr<ArrayBuffer<T>> buf, Shape shape, Strides strides,
                               std::ptrdiff_t offset) {
  if (shape.size() != strides.size()) stop("array view: shape and strides differ in length");
  if (shape_size(shape) > 0) {
    std::ptrdiff_t lo = offset, hi = offset;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      const auto reach = static_cast<std::ptrdiff_t>(shape[k] - 1) * strides[k];
      (reach < 0 ? lo : hi) += reach;
    }
    if (lo < 0 || hi >= static_cast<std::ptrdiff_t>(buf->size())) stop("array view outside its buffer");
  }
  NdArray out;
  out.buf_ = std::move(buf);
  out.shape_ = std::move(shape);
  out.strides_ = std::move(strides);
  out.offset_ = offset;
  return out;
}

template <class T>
bool NdArray<T>::is_standard_layout() const {
  if (shape_size(shape_) == 0) return true;
  std::ptrdiff_t expected = 1;
  for (std::size_t k = shape_.size(); k-- > 0;) {
    if (shape_[k] != 1 && strides_[k] != expected) return false;
    expected *= static_cast<std::ptrdiff_t>(shape_[k]);
  }
  return true;
}

template <class T>
bool NdArray<T>::is_fortran_layout() const {
  if (shape_size(shape_) == 0) return true;
  std::ptrdiff_t expected = 1;
  for (std::size_t k = 0; k < shape_.size(); ++k) {
    if (shape_[k] != 1 && strides_[k] != expected) return false;
    expected *= static_cast<std::ptrdiff_t>(shape_[k]);
  }
  return true;
}

template <class T>
template <class F>
void NdArray<T>::for_each(F&& f) const {
  const std::size_t n = size();
  if (n == 0) return;
  const T* base = buf_->data();
  if (is_standard_layout()) {
    const T* p = base + offset_;
    for (std::size_t i = 0; i < n; ++i) f(p[i]);
    return;
  }
  const std::size_t nd = shape_.size();
  std::vector<std::size_t> idx(nd, 0);
  std::ptrdiff_t pos = offset_;
  for (std::size_t count = 0; count < n; ++count) {
    f(base[pos]);
    for (std::size_t k = nd; k-- > 0;) {
      if (++idx[k] < shape_[k]) {
        pos += strides_[k];
        break;
      }
      pos -= static_cast<std::ptrdiff_t>(shape_[k] - 1) * strides_[k];
      idx[k] = 0;
    }
  }
}

template <class T>
NdArray<T> NdArray<T>::index_axis0(std::size_t i) const {
  if (shape_.empty()) stop("cannot index an array without axes");
  check_index(i, shape_[0], "axis 0");
  NdArray out = *this;
  out.offset_ += static_cast<std::ptrdiff_t>(i) * strides_[0];
  out.shape_.erase(out.shape_.begin());
  out.strides_.erase(out.strides_.begin());
  return out;
}

template <class T>
NdArray<T> NdArray<T>::slice_axis0(std::size_t begin, std::size_t end) const {
  if (shape_.empty()) stop("cannot slice an array without axes");
  if (begin > end || end > shape_[0]) stop("slice outside the array");
  NdArray out = *this;
  out.offset_ += static_cast<std::ptrdiff_t>(begin) * strides_[0];
  out.shape_[0] = end - begin;
  return out;
}

template <class T>
NdArray<T> NdArray<T>::reversed_axis(std::size_t axis) const {
  check_index(axis, shape_.size(), "axis");
  NdArray out = *this;
  if (shape_[axis] > 0) {
    out.offset_ += static_cast<std::ptrdiff_t>(shape_[axis] - 1) * strides_[axis];
    out.strides_[axis] = -strides_[axis];
  }
  return out;
}

template <class T>
NdArray<T> NdArray<T>::transposed() const {
  NdArray out = *this;
  std::reverse(out.shape_.begin(), out.shape_.end());
  std::reverse(out.strides_.begin(), out.strides_.end());
  return out;
}

template <class T>
NdArray<T> NdArray<T>::reshaped(Shape shape) const {
  if (shape_size(shape) != size()) {
    stop("cannot reshape an array of shape " + shape_text(shape_) + " into " + shape_text(shape));
  }
  NdArray out = to_standard();
  out.shape_ = std::move(shape);
  out.strides_ = default_strides(out.shape_);
  return out;
}

template <class T>
void NdArray<T>::make_unique_standard(std::size_t extra) {
  const std::size_t n = size();
  const bool owns_tail = offset_ == 0 && buf_->size() == n;
  if (buf_.use_count() == 1 && is_standard_layout() && owns_tail) {
    if (extra > 0 && buf_->capacity() < n + extra) reserve_buffer(*buf_, std::max(n + extra, 2 * n));
    if (n == 0) reset_strides();
    return;
  }
  auto fresh = std::make_shared<ArrayBuffer<T>>();
  reserve_buffer(*fresh, n + (extra > 0 ? std::max(extra, n) : 0));
  for_each([&](T v) { fresh->push_back(v); });
  buf_ = std::move(fresh);
  offset_ = 0;
  strides_ = default_strides(shape_);
}

}  // namespace velkran::mesh
