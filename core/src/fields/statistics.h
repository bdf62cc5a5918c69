// Statistics of a field given as one float64 array per element block, and the measure weighting
// that turns a block of values into the terms of an integral.
//
//   reduce_blocks(blocks, op, ddof) -> ReduceVal
//       min, max, sum, mean, var or std over every element of every block, per component
//   measure_weighted(measures, values) -> values with element i times measure i
//   integrate_blocks(values, lengths, measures) -> the Sum of the weighted blocks, without making
//                                                them or an array of every measure
//
// A block's axis 0 runs over its elements, further axes form the component shape; a block
// without axes stands for one element. The kernel sees arrays only, never meshes.
//
// The numbers are part of the contract: every sum is taken in one fixed order, so results are
// bit-for-bit reproducible.
//   - Within a block, each component is summed on its own. When axis 0 is the only axis or has
//     the strictly smallest stride, a component whose values are adjacent in memory (stride +1
//     or -1) is summed with the eight-lane fold in element order (partial sums p0..p7 take value
//     i into p(i mod 8) up to the last multiple of 8; the total receives p0+p4, p1+p5, p2+p6,
//     p3+p7, then the rest one by one); other strides are summed plainly in element order.
//     Otherwise the rows are added one after the other into a sum of the component shape.
//   - Squares for var and std are summed in exactly the order of the values themselves.
//   - Across blocks, per-block results are merged in the order given, onto the shape of the
//     first non-empty block's result (its broadcast rule: a result without axes, or one whose
//     trailing axes match or are 1, repeats over the missing ones; anything else stops).
//   - The mean is the sum of block means weighted by count / n; the variance is the weighted
//     mean of squares minus the squared mean, scaled by n / (n - ddof) and clamped at 0, so
//     equal values never give a negative variance or a NaN deviation.
// Everything runs on the calling thread: the fold's partial sums are sequential chains, so
// splitting them would change the numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "mesh/ndarray.h"
#include "mesh/stop.h"

namespace velkran::fields {

enum class ReduceOp : std::uint8_t { Min = 0, Max = 1, Sum = 2, Mean = 3, Var = 4, Std = 5 };

// "min", "max", "sum", "mean", "var", "std".
std::string_view reduce_op_name(ReduceOp op);

// A problem with the values a caller asked to reduce or weight (no element to reduce, a ddof
// too large, values without an element axis, measures of the wrong length): the caller's
// argument is wrong rather than the library's state. Every other failure of this file is a plain
// stop.
class StatisticsError : public mesh::Refusal {
 public:
  explicit StatisticsError(std::string message, std::source_location where = std::source_location::current())
      : mesh::Refusal(std::move(message), where) {}
};

// The result of a reduction: one value when the reduced array has no axis (a scalar field),
// otherwise an owned array of the component shape.
struct ReduceVal {
  std::variant<double, mesh::ArrayF64> value;

  static ReduceVal from_array(mesh::ArrayF64 array);
  bool is_scalar() const { return std::holds_alternative<double>(value); }
};

// Reduces the blocks, in the order given, with `op`; ddof is read by Var and Std only.
// Blocks whose axis 0 has length 0 take no part. Min and max skip NaN (a component of NaN only
// gives +inf for min, -inf for max); on equal values the later one wins, which decides the sign
// of a zero. Throws StatisticsError when no block holds an element, or when ddof is not 0 and
// not below the total element count (checked after the variance is formed); stops when a
// block's result cannot be broadcast onto the first one's shape.
ReduceVal reduce_blocks(std::span<const mesh::ArrayF64> blocks, ReduceOp op, std::uint64_t ddof);

// The weighted block of an integral: a new array of the values' shape in which every component
// of element i is values[i, ...] * measures[i] (one multiplication each). Values stored densely
// (row- or column-major) keep their strides, so that summing the weighted block follows the
// order the values themselves would be summed in; other views give a row-major block. Throws
// StatisticsError when the values have no axis, or when the measures' length differs from the
// values' element count; stops when the measures are not one-dimensional.
mesh::ArrayF64 measure_weighted(const mesh::ArrayF64& measures, const mesh::ArrayF64& values);

// Fills out[0 .. end - begin) with the measures of elements [begin, end) of block b.
using MeasureRanges = std::function<void(std::size_t b, std::size_t begin, std::size_t end, std::span<double> out)>;

// The integral of a field given as one block of values per element block, block b's elements
// having lengths[b] measures: reduce_blocks(Sum) of measure_weighted(measures of b, values[b])
// for every b, bit for bit and with the same failures (every block is weighed before any is
// summed). Each product is added where the weighted block would hold it, so no weighted copy is
// made, and the measures are asked for a range of elements at a time, as the sum reaches them, so
// no array of every measure is either. `measures` runs for every block in order (an empty range
// for a block without elements), and over every block before a weighting failure is reported, so
// that a failure of the measures comes first, as when they are made before the weighting.
ReduceVal integrate_blocks(std::span<const mesh::ArrayF64> values, std::span<const std::size_t> lengths,
                           const MeasureRanges& measures);

}  // namespace velkran::fields
