// An element-wise expression over the arrays of one element type, computed in one pass.
//
//   Elementwise(a)                  the values of `a`
//   Elementwise::binary(op, l, r)   l + r, l - r, l * r or l / r (op Add, Sub, Mul, Div)
//   Elementwise::binary(f, l, r)    f(l, r), such as pow
//   Elementwise::unary(op, x)       op of every value (UnaryOp)
//   std::move(e).run()              -> the array of e's shape holding every value
//
// Building a binary node pairs the operands' shapes by the rule of `broadcast.h` and stops there
// with "incompatible shapes: {:?} and {:?}" (left shape, right shape), before any value is
// computed. `run` computes each position of the result on its own, applying to the leaves' values
// the very operations, in the very order, that computing the nodes one after the other would
// apply: the values are those of the step-by-step evaluation bit for bit, but no intermediate
// array is made and every leaf is read once. Leaves are read in place through their strides,
// stretched (step 0) where broadcasting repeats them.
//
// The result is column-major when every leaf that varies is read in column-major order, and
// row-major otherwise; it is written into the buffer of a leaf that nobody else holds and that is
// read position for position, else into a new buffer. Large results run in parallel chunks; the
// values do not depend on the pool size.
#pragma once

#include <cstdint>
#include <memory>

#include "fields/field_ops.h"
#include "mesh/ndarray.h"

namespace velkran::fields {

class Elementwise {
 public:
  using Function2 = double (*)(double, double);

  explicit Elementwise(mesh::ArrayF64 values);
  Elementwise(Elementwise&&) noexcept;
  Elementwise& operator=(Elementwise&&) noexcept;
  ~Elementwise();

  // `op` is Add, Sub, Mul or Div.
  static Elementwise binary(BinaryOp op, Elementwise left, Elementwise right);
  static Elementwise binary(Function2 f, Elementwise left, Elementwise right);
  static Elementwise unary(UnaryOp op, Elementwise operand);

  const mesh::Shape& shape() const;
  // Every value; a plain leaf is handed back as it is.
  mesh::ArrayF64 run() &&;

  // The tree, known only to elementwise.cpp.
  enum class Kind : std::uint8_t { Leaf, Arithmetic, Function, Unary };
  struct Node;

 private:
  explicit Elementwise(std::unique_ptr<Node> node);
  // A node of `kind` and `shape` over the operands (`right` absent for a unary node).
  static std::unique_ptr<Node> inner(Kind kind, mesh::Shape shape, Elementwise left, Elementwise* right);
  std::unique_ptr<Node> node_;
};

}  // namespace velkran::fields
