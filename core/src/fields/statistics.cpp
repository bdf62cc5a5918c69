#include "fields/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fields/broadcast.h"
#include "fields/new_array.h"
#include "mesh/array_buffer.h"

namespace velkran::fields {

using mesh::ArrayF64;
using mesh::Shape;
using mesh::Strides;

std::string_view reduce_op_name(ReduceOp op) {
  switch (op) {
    case ReduceOp::Min: return "min";
    case ReduceOp::Max: return "max";
    case ReduceOp::Sum: return "sum";
    case ReduceOp::Mean: return "mean";
    case ReduceOp::Var: return "var";
    case ReduceOp::Std: return "std";
  }
  mesh::stop("unknown reduction kind " + std::to_string(static_cast<int>(op)));
}

ReduceVal ReduceVal::from_array(ArrayF64 array) {
  if (array.ndim() == 0) return ReduceVal{array.data()[0]};
  return ReduceVal{std::move(array)};
}

namespace {

Shape component_shape(const Shape& shape) { return Shape(shape.begin() + 1, shape.end()); }

// Position of every component of one element relative to the element's first value, in row-major
// order of the component shape, for the given strides (axis 0 excluded).
std::vector<std::ptrdiff_t> component_offsets(const Shape& shape, const Strides& strides) {
  const std::size_t axes = shape.size() - 1;
  const std::size_t count = mesh::shape_size(Shape(shape.begin() + 1, shape.end()));
  std::vector<std::ptrdiff_t> out(count);
  std::vector<std::size_t> idx(axes, 0);
  std::ptrdiff_t pos = 0;
  for (std::size_t c = 0; c < count; ++c) {
    out[c] = pos;
    for (std::size_t k = axes; k-- > 0;) {
      if (++idx[k] < shape[k + 1]) {
        pos += strides[k + 1];
        break;
      }
      pos -= static_cast<std::ptrdiff_t>(shape[k + 1] - 1) * strides[k + 1];
      idx[k] = 0;
    }
  }
  return out;
}

bool is_identity(const std::vector<std::ptrdiff_t>& offsets) {
  for (std::size_t c = 0; c < offsets.size(); ++c) {
    if (offsets[c] != static_cast<std::ptrdiff_t>(c)) return false;
  }
  return true;
}

// The eight-lane fold over value(0) .. value(n - 1), fed the values in consecutive ranges of
// elements, each starting at a multiple of 8 and ending at one or at n: lanes first, then, once
// every lane is in, the rest one by one.
class Fold8 {
 public:
  explicit Fold8(std::size_t n) : whole_(n - n % 8) {}

  template <class Get>
  void add(std::size_t begin, std::size_t end, Get&& value) {
    std::size_t i = begin;
    const std::size_t lanes_end = std::min(end, whole_);
    if (i < lanes_end) {
      // The lanes live in locals while a range runs, where the compiler keeps them in registers.
      double p[8] = {p_[0], p_[1], p_[2], p_[3], p_[4], p_[5], p_[6], p_[7]};
      const std::size_t first = i, blocks = (lanes_end - i) / 8;
      for (std::size_t j = 0; j < blocks; ++j) {
        for (std::size_t k = 0; k < 8; ++k) p[k] += value(first + 8 * j + k);
      }
      i = first + 8 * blocks;
      for (std::size_t k = 0; k < 8; ++k) p_[k] = p[k];
    }
    for (; i < end; ++i) total() += value(i);
  }
  double finish() { return total(); }

 private:
  double& total() {
    if (!folded_) {
      total_ += p_[0] + p_[4];
      total_ += p_[1] + p_[5];
      total_ += p_[2] + p_[6];
      total_ += p_[3] + p_[7];
      folded_ = true;
    }
    return total_;
  }

  std::size_t whole_;
  double p_[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double total_ = 0.0;
  bool folded_ = false;
};

// Axis 0 is summed lane by lane when it is the only axis or its stride is strictly the smallest.
bool sums_by_lane(const Strides& s) {
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (std::abs(s[0]) >= std::abs(s[k])) return false;
  }
  return true;
}

// Per component, the sum over the elements of value(i, c), the value of component c (row-major
// in the component shape) of element i, in the order the memory layout `layout` of those values
// prescribes: lane by lane when axis 0 sums by lane (folded when its values are adjacent,
// plainly in element order otherwise), else row after row into a running sum. The elements are
// visited in ranges of `range` (a multiple of 8), prepare(begin, end) running before the values
// of a range are read; every component keeps its own order of additions.
template <class Prepare, class Value>
ArrayF64 sum_in_order(const Shape& shape, const Strides& layout, std::size_t range, Prepare&& prepare, Value&& value) {
  const std::size_t n = shape[0];
  ArrayF64 out(component_shape(shape));
  const auto acc = out.values_mut();
  std::fill(acc.begin(), acc.end(), 0.0);
  const bool by_lane = sums_by_lane(layout);
  const bool folded = by_lane && (layout[0] == 1 || layout[0] == -1);
  std::vector<Fold8> folds(folded ? acc.size() : 0, Fold8(n));
  for (std::size_t b = 0; b < n; b += range) {
    const std::size_t e = std::min(n, b + range);
    prepare(b, e);
    if (by_lane) {
      for (std::size_t c = 0; c < acc.size(); ++c) {
        const auto lane = [&](std::size_t i) { return value(i, c); };
        if (folded) {
          folds[c].add(b, e, lane);
        } else {
          for (std::size_t i = b; i < e; ++i) acc[c] += lane(i);
        }
      }
    } else {
      for (std::size_t i = b; i < e; ++i) {
        for (std::size_t c = 0; c < acc.size(); ++c) acc[c] += value(i, c);
      }
    }
  }
  for (std::size_t c = 0; c < folds.size(); ++c) acc[c] = folds[c].finish();
  return out;
}

// The same in one range.
template <class Value>
ArrayF64 sum_in_order(const Shape& shape, const Strides& layout, Value&& value) {
  return sum_in_order(shape, layout, shape[0] + 8, [](std::size_t, std::size_t) {}, value);
}

// Sum over the elements of a block with at least one axis and one element, of f(value), per
// component.
template <class F>
ArrayF64 block_sum(const ArrayF64& block, F f) {
  const double* base = block.data();
  const std::ptrdiff_t s0 = block.strides()[0];
  // The common dense scalar field reads its values straight, so that the fold vectorises.
  if (block.ndim() == 1 && s0 == 1) {
    return sum_in_order(block.shape(), block.strides(), [&](std::size_t i, std::size_t) { return f(base[i]); });
  }
  const auto offsets = component_offsets(block.shape(), block.strides());
  // Dense rows (offsets 0, 1, 2, ...) read each row straight.
  if (is_identity(offsets)) {
    return sum_in_order(block.shape(), block.strides(), [&](std::size_t i, std::size_t c) {
      return f(base[static_cast<std::ptrdiff_t>(i) * s0 + static_cast<std::ptrdiff_t>(c)]);
    });
  }
  return sum_in_order(block.shape(), block.strides(), [&](std::size_t i, std::size_t c) {
    return f(base[static_cast<std::ptrdiff_t>(i) * s0 + offsets[c]]);
  });
}

// The single value of a block without axes.
double only_value(const ArrayF64& block) { return block.data()[0]; }

// Sum of f(value) over a non-empty block; a block without axes contributes f(its value).
template <class F>
ArrayF64 block_total(const ArrayF64& block, F f) {
  if (block.ndim() == 0) return ArrayF64::scalar(f(only_value(block)));
  return block_sum(block, f);
}

// Mean of f(value) over a non-empty block; a block without axes gives f(its value).
template <class F>
ArrayF64 block_mean(const ArrayF64& block, F f) {
  if (block.ndim() == 0) return ArrayF64::scalar(f(only_value(block)));
  ArrayF64 out = block_sum(block, f);
  const double count = static_cast<double>(block.shape()[0]);
  for (double& v : out.values_mut()) v = v / count;
  return out;
}

// Whether the running extreme r gives way to x: min keeps r when r < x, max when r > x, and
// NaN never replaces anything.
template <bool kMax>
bool replaces(double r, double x) {
  const bool keep = kMax ? r > x : r < x;
  return !keep && !std::isnan(x);
}

template <bool kMax>
ArrayF64 block_extreme(const ArrayF64& block) {
  if (block.ndim() == 0) return ArrayF64::scalar(only_value(block));
  const std::size_t n = block.shape()[0];
  const std::ptrdiff_t s0 = block.strides()[0];
  const auto offsets = component_offsets(block.shape(), block.strides());
  ArrayF64 out(component_shape(block.shape()));
  const auto acc = out.values_mut();
  std::fill(acc.begin(), acc.end(), kMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  const double* base = block.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = base + static_cast<std::ptrdiff_t>(i) * s0;
    for (std::size_t c = 0; c < acc.size(); ++c) {
      const double x = row[offsets[c]];
      if (replaces<kMax>(acc[c], x)) acc[c] = x;
    }
  }
  return out;
}

// Merges r into the running result R, component by component: r without axes goes into every
// component, a matching r component-wise, any other r is broadcast onto R's shape (trailing axes
// equal or 1; missing leading axes repeat). R keeps its shape. r is read through zero strides
// rather than expanded, so nothing the size of R is allocated for it.
template <class Op>
void combine(ArrayF64& running, const ArrayF64& r, Op op) {
  const Shape& to = running.shape();
  const Strides strides = stretch_onto(r, to);
  const auto out = running.values_mut();
  const double* src = r.data();
  std::vector<std::size_t> idx(to.size(), 0);
  std::ptrdiff_t pos = 0;
  for (std::size_t c = 0; c < out.size(); ++c) {
    out[c] = op(out[c], src[pos]);
    for (std::size_t k = to.size(); k-- > 0;) {
      if (++idx[k] < to[k]) {
        pos += strides[k];
        break;
      }
      pos -= static_cast<std::ptrdiff_t>(to[k] - 1) * strides[k];
      idx[k] = 0;
    }
  }
}

// Adds x into the running sum; the first x becomes the sum itself (a -0.0 stays -0.0).
void accumulate(std::optional<ArrayF64>& running, ArrayF64 x) {
  if (!running) {
    running = std::move(x);
    return;
  }
  combine(*running, x, [](double a, double b) { return a + b; });
}

template <bool kMax>
ArrayF64 extreme_over(const std::vector<const ArrayF64*>& blocks) {
  ArrayF64 running = block_extreme<kMax>(*blocks.front());
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    combine(running, block_extreme<kMax>(*blocks[b]), [](double r, double x) { return replaces<kMax>(r, x) ? x : r; });
  }
  return running;
}

// Weighted sum of the blocks' means of f(value), each weighted by its share count / n of the
// elements.
template <class F>
ArrayF64 weighted_mean(const std::vector<const ArrayF64*>& blocks, std::uint64_t n, F f) {
  std::optional<ArrayF64> running;
  for (const ArrayF64* block : blocks) {
    ArrayF64 m = block_mean(*block, f);
    const double w = static_cast<double>(block->len()) / static_cast<double>(n);
    for (double& v : m.values_mut()) v = v * w;
    accumulate(running, std::move(m));
  }
  return std::move(*running);
}

// The totals of the blocks added up in block order.
template <class Total>
ReduceVal sum_of_totals(const std::vector<const ArrayF64*>& blocks, Total&& total) {
  std::optional<ArrayF64> running;
  for (const ArrayF64* block : blocks) accumulate(running, total(*block));
  return ReduceVal::from_array(std::move(*running));
}

// The blocks that hold an element (a block without axes holds one) and their element count;
// throws the zero-elements error of `op` when there is none.
std::vector<const ArrayF64*> live_blocks(std::span<const ArrayF64> blocks, ReduceOp op, std::uint64_t& n) {
  const std::string_view name = reduce_op_name(op);
  std::vector<const ArrayF64*> live;
  n = 0;
  for (const ArrayF64& block : blocks) {
    if (block.ndim() > 0 && block.shape()[0] == 0) continue;
    live.push_back(&block);
    if (__builtin_add_overflow(n, block.len(), &n)) mesh::stop("too many elements to compute " + std::string(name) + " over");
  }
  if (live.empty()) throw StatisticsError("cannot compute " + std::string(name) + " over zero elements");
  return live;
}

// The failures of weighting `values` by m measures: values without axes, measures of another
// length than the values' element count (errors of the caller's arguments).
void check_weighting_length(std::size_t m, const ArrayF64& values) {
  if (values.ndim() == 0) throw StatisticsError("cannot integrate a field without an element axis");
  const std::size_t n = values.shape()[0];
  if (m != n) {
    throw StatisticsError("measure length " + std::to_string(m) + " does not match the " + std::to_string(n) +
                          " elements of the field");
  }
}

// The same for measures given as an array, which must have one axis (or the weighting stops).
void check_weighting(const ArrayF64& measures, const ArrayF64& values) {
  if (values.ndim() == 0) throw StatisticsError("cannot integrate a field without an element axis");
  if (measures.ndim() != 1) {
    mesh::stop("measures must be one-dimensional, got an array of shape " + mesh::shape_text(measures.shape()));
  }
  check_weighting_length(measures.shape()[0], values);
}

// The layout of the weighted block: a dense block keeps its strides, so that the weighted values
// are summed in the same order as the block itself would be; other views give a row-major block.
Strides weighted_layout(const ArrayF64& values) {
  const bool dense = values.is_standard_layout() || values.is_fortran_layout();
  return dense ? values.strides() : mesh::default_strides(values.shape());
}

// Measures taken a range at a time: long enough for the sum to run at full speed, short enough
// for the measures of a range to stay in the cache.
constexpr std::size_t kMeasureRange = std::size_t{1} << 16;

// The sum that reduce_blocks makes of measure_weighted(measures, block), in the order the
// weighted block would be summed, each product made where it is added. Ranges of kMeasureRange
// elements are summed in turn, weights(begin, end) giving the adjacent measures of the elements
// [begin, end) first.
template <class RangeWeights>
ArrayF64 weighted_sum(const ArrayF64& block, RangeWeights&& weights) {
  const double* in = block.data();
  const std::ptrdiff_t in0 = block.strides()[0];
  const Strides layout = weighted_layout(block);
  const double* w = nullptr;  // the measure of element `at`
  std::size_t at = 0;
  const auto prepare = [&](std::size_t begin, std::size_t end) {
    w = weights(begin, end);
    at = begin;
  };
  if (block.ndim() == 1 && in0 == 1) {
    return sum_in_order(block.shape(), layout, kMeasureRange, prepare,
                        [&](std::size_t i, std::size_t) { return in[i] * w[i - at]; });
  }
  const auto offsets = component_offsets(block.shape(), block.strides());
  return sum_in_order(block.shape(), layout, kMeasureRange, prepare, [&](std::size_t i, std::size_t c) {
    return in[static_cast<std::ptrdiff_t>(i) * in0 + offsets[c]] * w[i - at];
  });
}

constexpr auto identity = [](double x) { return x; };
constexpr auto square = [](double x) { return x * x; };

}  // namespace

ReduceVal reduce_blocks(std::span<const ArrayF64> blocks, ReduceOp op, std::uint64_t ddof) {
  std::uint64_t n = 0;
  const std::vector<const ArrayF64*> live = live_blocks(blocks, op, n);

  switch (op) {
    case ReduceOp::Min: return ReduceVal::from_array(extreme_over<false>(live));
    case ReduceOp::Max: return ReduceVal::from_array(extreme_over<true>(live));
    case ReduceOp::Sum: return sum_of_totals(live, [](const ArrayF64& block) { return block_total(block, identity); });
    case ReduceOp::Mean: return ReduceVal::from_array(weighted_mean(live, n, identity));
    case ReduceOp::Var:
    case ReduceOp::Std: break;
  }

  const ArrayF64 mean = weighted_mean(live, n, identity);
  ArrayF64 var = weighted_mean(live, n, square);
  const auto v = var.values_mut();
  const auto m = mean.values();
  for (std::size_t c = 0; c < v.size(); ++c) {
    const double mm = m[c] * m[c];
    v[c] = v[c] - mm;
  }
  if (ddof != 0) {
    if (ddof >= n) {
      throw StatisticsError("ddof (" + std::to_string(ddof) + ") must be smaller than the number of elements (" +
                            std::to_string(n) + ")");
    }
    const double f = static_cast<double>(n) / static_cast<double>(n - ddof);
    for (double& x : v) x = x * f;
  }
  // Rounding can leave S - M*M a hair below zero for equal values; a variance is never
  // negative, and the deviation of equal values is 0, not NaN. NaN stays NaN.
  for (double& x : v) {
    if (x < 0.0) x = 0.0;
  }
  if (op == ReduceOp::Std) {
    for (double& x : v) x = std::sqrt(x);
  }
  return ReduceVal::from_array(std::move(var));
}

ArrayF64 measure_weighted(const ArrayF64& measures, const ArrayF64& values) {
  check_weighting(measures, values);
  const std::size_t n = values.shape()[0];
  const Strides strides = weighted_layout(values);
  NewArray buffer(values.size());
  double* out = buffer.data();
  const double* in = values.data();
  const double* weight = measures.data();
  const std::ptrdiff_t ws = measures.strides()[0];
  const std::ptrdiff_t in0 = values.strides()[0];
  const std::ptrdiff_t out0 = strides[0];
  if (values.ndim() == 1 && in0 == 1 && ws == 1) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * weight[i];
  } else if (n > 0) {
    const auto in_offsets = component_offsets(values.shape(), values.strides());
    const auto out_offsets = component_offsets(values.shape(), strides);
    for (std::size_t i = 0; i < n; ++i) {
      const double w = weight[static_cast<std::ptrdiff_t>(i) * ws];
      const double* row = in + static_cast<std::ptrdiff_t>(i) * in0;
      double* dst = out + static_cast<std::ptrdiff_t>(i) * out0;
      for (std::size_t c = 0; c < in_offsets.size(); ++c) dst[out_offsets[c]] = row[in_offsets[c]] * w;
    }
  }
  return std::move(buffer).finish(values.shape(), strides);
}

ReduceVal integrate_blocks(std::span<const ArrayF64> values, std::span<const std::size_t> lengths,
                           const MeasureRanges& measures) {
  if (lengths.size() != values.size()) {
    mesh::stop("an integral needs one measure count per block: " + std::to_string(lengths.size()) + " for " +
               std::to_string(values.size()) + " blocks");
  }
  auto buffer = mesh::buffer_for_overwrite<double>(kMeasureRange);
  // Every measure of block b, a range at a time (an empty range for a block without elements).
  const auto measure_all = [&](std::size_t b) {
    std::size_t begin = 0;
    do {
      const std::size_t end = std::min(lengths[b], begin + kMeasureRange);
      measures(b, begin, end, buffer);
      begin = end;
    } while (begin < lengths[b]);
  };
  for (std::size_t b = 0; b < values.size(); ++b) {
    if (values[b].ndim() != 0 && values[b].shape()[0] == lengths[b]) continue;
    // The measures come first, as they do when they are made before the weighting.
    for (std::size_t m = 0; m < values.size(); ++m) measure_all(m);
    check_weighting_length(lengths[b], values[b]);
  }
  std::uint64_t total = 0;
  for (const std::size_t length : lengths) total += length;
  if (total == 0) {
    for (std::size_t b = 0; b < values.size(); ++b) measure_all(b);
  }
  std::uint64_t n = 0;
  (void)live_blocks(values, ReduceOp::Sum, n);  // the zero-elements error, now that every check ran
  std::optional<ArrayF64> running;
  for (std::size_t b = 0; b < values.size(); ++b) {
    if (lengths[b] == 0) {
      measure_all(b);
      continue;
    }
    accumulate(running, weighted_sum(values[b], [&](std::size_t begin, std::size_t end) {
                 measures(b, begin, end, buffer);
                 return buffer.data();
               }));
  }
  return ReduceVal::from_array(std::move(*running));
}

}  // namespace velkran::fields
