#include "fields/elementwise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "fields/broadcast.h"
#include "fields/new_array.h"
#include "mesh/array_buffer.h"
#include "mesh/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkran::fields {

struct Elementwise::Node {
  Kind kind = Kind::Leaf;
  BinaryOp op = BinaryOp::Add;
  UnaryOp unary_op = UnaryOp::Sin;
  Function2 f = nullptr;
  mesh::ArrayF64 values;  // a leaf's array
  mesh::Shape shape;
  std::unique_ptr<Node> left, right;  // the operands; a unary node has `left` only
  std::size_t steps = 0;              // inner nodes of the tree, this one included
};

namespace {

using Node = Elementwise::Node;
using Kind = Elementwise::Kind;

// Positions per segment: every inner node computes a segment of values into a scratch row before
// the next one reads it, so the rows of a few nodes stay in the first-level cache.
constexpr std::size_t kSegment = 512;

// Inner nodes per tree at most: an operand that would make a tree larger is computed first, so
// the scratch rows stay small and a long chain never becomes a deep tree.
constexpr std::size_t kMaxSteps = 32;

// --- the values of one segment ---------------------------------------------------------------------

// The C library's sqrt sets errno on negative input, which keeps the compiler from vectorising
// `std::sqrt`; the SSE2 instruction is the same correctly rounded IEEE operation.
void sqrt_values(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(in + i)));
  if (i < n) {
    _mm_store_sd(out + i, _mm_sqrt_sd(_mm_setzero_pd(), _mm_load_sd(in + i)));
    ++i;
  }
#endif
  for (; i < n; ++i) out[i] = std::sqrt(in[i]);
}

template <class F>
void map_values(const double* in, double* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]);
}

// op over n contiguous values; `in` and `out` may be the same memory.
void apply_values(UnaryOp op, const double* in, double* out, std::size_t n) {
  switch (op) {
    case UnaryOp::Sin: return map_values(in, out, n, [](double x) { return std::sin(x); });
    case UnaryOp::Sqrt: return sqrt_values(in, out, n);
    case UnaryOp::Square: return map_values(in, out, n, [](double x) { return x * x; });
    case UnaryOp::Cos: return map_values(in, out, n, [](double x) { return std::cos(x); });
    case UnaryOp::Exp: return map_values(in, out, n, [](double x) { return std::exp(x); });
    case UnaryOp::Ln: return map_values(in, out, n, [](double x) { return std::log(x); });
    case UnaryOp::Log10: return map_values(in, out, n, [](double x) { return std::log10(x); });
    case UnaryOp::Abs: return map_values(in, out, n, [](double x) { return std::fabs(x); });
    case UnaryOp::Tan: return map_values(in, out, n, [](double x) { return std::tan(x); });
  }
}

// The values of a node over one segment: `len` values from `p`, or p[0] at every position.
struct Operand {
  const double* p = nullptr;
  bool varies = false;
};

// f(x, y) over the segment into `out`; a single value when neither operand varies.
template <class F>
Operand combine(Operand x, Operand y, double* out, std::size_t len, const F& f) {
  if (x.varies && y.varies) {
    for (std::size_t i = 0; i < len; ++i) out[i] = f(x.p[i], y.p[i]);
  } else if (x.varies) {
    const double v = y.p[0];
    for (std::size_t i = 0; i < len; ++i) out[i] = f(x.p[i], v);
  } else if (y.varies) {
    const double v = x.p[0];
    for (std::size_t i = 0; i < len; ++i) out[i] = f(v, y.p[i]);
  } else {
    out[0] = f(x.p[0], y.p[0]);
    return {out, false};
  }
  return {out, true};
}

Operand arithmetic(BinaryOp op, Operand x, Operand y, double* out, std::size_t len) {
  switch (op) {
    case BinaryOp::Add: return combine(x, y, out, len, [](double a, double b) { return a + b; });
    case BinaryOp::Sub: return combine(x, y, out, len, [](double a, double b) { return a - b; });
    case BinaryOp::Mul: return combine(x, y, out, len, [](double a, double b) { return a * b; });
    case BinaryOp::Div: return combine(x, y, out, len, [](double a, double b) { return a / b; });
    default: mesh::stop("not an element-wise arithmetic operation: " + std::string(name(op)));
  }
}

// --- the program: the tree as slots read and computed per segment -----------------------------------

// A leaf as the run reads it: its first value and its step along each axis of the result.
struct LeafRead {
  std::size_t slot;
  const double* base;
  mesh::Strides strides;
  Node* node;
};

// An inner node: what it computes, from which slots, into which slot.
struct Step {
  std::size_t slot;
  Kind kind;
  BinaryOp op;
  UnaryOp unary_op;
  Elementwise::Function2 f;
  std::size_t a, b;
};

struct Program {
  mesh::Shape shape;  // of the result
  std::vector<LeafRead> leaves;
  std::vector<Step> steps;  // every operand before the step that reads it
  std::size_t slots = 0;

  explicit Program(Node& root) : shape(root.shape) {
    std::vector<std::ptrdiff_t> axes(shape.size());
    std::iota(axes.begin(), axes.end(), std::ptrdiff_t{0});
    emit(root, axes);
  }

  // Appends `node`, whose axis k is read along axis axes[k] of the result (-1: always at index 0),
  // and returns its slot.
  std::size_t emit(Node& node, const std::vector<std::ptrdiff_t>& axes) {
    if (node.kind == Kind::Leaf) {
      mesh::Strides strides(shape.size(), 0);
      for (std::size_t k = 0; k < axes.size(); ++k) {
        if (axes[k] >= 0) strides[static_cast<std::size_t>(axes[k])] = node.values.strides()[k];
      }
      leaves.push_back({slots, node.values.data(), std::move(strides), &node});
      return slots++;
    }
    const std::size_t a = emit(*node.left, operand_axes(*node.left, node, axes));
    const std::size_t b = node.kind == Kind::Unary ? a : emit(*node.right, operand_axes(*node.right, node, axes));
    steps.push_back({slots, node.kind, node.op, node.unary_op, node.f, a, b});
    return slots++;
  }

  // An operand stretched onto its node's shape: its axes pair with the node's last ones, and an
  // axis of length 1 against a longer one always reads index 0.
  static std::vector<std::ptrdiff_t> operand_axes(const Node& operand, const Node& node,
                                                  const std::vector<std::ptrdiff_t>& axes) {
    const std::size_t lead = node.shape.size() - operand.shape.size();
    std::vector<std::ptrdiff_t> out(operand.shape.size(), -1);
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (operand.shape[k] == node.shape[lead + k]) out[k] = axes[lead + k];
    }
    return out;
  }
};

bool all_zero(const mesh::Strides& strides) {
  return std::all_of(strides.begin(), strides.end(), [](std::ptrdiff_t s) { return s == 0; });
}

// Scratch rows and operands of one chunk of the run.
class Segments {
 public:
  explicit Segments(const Program& p)
      : p_(p), ops_(p.slots), scratch_(mesh::buffer_for_overwrite<double>((p.steps.size() + p.leaves.size()) * kSegment)) {}

  // Leaf k over the segment: `len` values from `first`, `step` apart.
  void read_leaf(std::size_t k, const double* first, std::ptrdiff_t step, std::size_t len) {
    Operand& op = ops_[p_.leaves[k].slot];
    if (step == 0) {
      op = {first, false};
    } else if (step == 1) {
      op = {first, true};
    } else {
      double* row = scratch_.data() + (p_.steps.size() + k) * kSegment;
      for (std::size_t i = 0; i < len; ++i) row[i] = first[static_cast<std::ptrdiff_t>(i) * step];
      op = {row, true};
    }
  }

  // Every step over the segment, the last one into `out`.
  void compute(std::size_t len, double* out) {
    for (std::size_t s = 0; s < p_.steps.size(); ++s) {
      const Step& step = p_.steps[s];
      double* dst = s + 1 == p_.steps.size() ? out : scratch_.data() + s * kSegment;
      const Operand x = ops_[step.a], y = ops_[step.b];
      Operand& result = ops_[step.slot];
      switch (step.kind) {
        case Kind::Unary:
          apply_values(step.unary_op, x.p, dst, x.varies ? len : 1);
          result = {dst, x.varies};
          break;
        case Kind::Arithmetic: result = arithmetic(step.op, x, y, dst, len); break;
        case Kind::Function: result = combine(x, y, dst, len, step.f); break;
        case Kind::Leaf: break;
      }
    }
    if (!ops_[p_.steps.back().slot].varies) std::fill(out + 1, out + len, out[0]);
  }

 private:
  const Program& p_;
  std::vector<Operand> ops_;
  mesh::ArrayBuffer<double> scratch_;
};

// Positions [0, n) in memory order, every leaf read with step 0 or 1 along it.
void run_flat(Program& p, std::size_t n, double* out) {
  mesh::parallel_chunks(n, kValuesPerChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    Segments seg(p);
    for (std::size_t s = b; s < e; s += kSegment) {
      const std::size_t len = std::min(kSegment, e - s);
      for (std::size_t k = 0; k < p.leaves.size(); ++k) {
        const LeafRead& leaf = p.leaves[k];
        const bool varies = !all_zero(leaf.strides);
        seg.read_leaf(k, varies ? leaf.base + s : leaf.base, varies ? 1 : 0, len);
      }
      seg.compute(len, out + s);
    }
  });
}

// A row-major result row by row along its last axis, each leaf advancing by its own strides.
// Requires a non-empty shape with at least one axis.
void run_strided(Program& p, double* out) {
  const mesh::Shape& shape = p.shape;
  const std::size_t nd = shape.size();
  const std::size_t m = shape[nd - 1];
  const std::size_t rows = mesh::shape_size(shape) / m;
  const std::size_t grain = std::max<std::size_t>(mesh::kMinChunk, kValuesPerChunk / m);
  mesh::parallel_chunks(rows, grain, [&](std::size_t, std::size_t b, std::size_t e) {
    Segments seg(p);
    // Position of row b: its index on every axis but the last.
    std::vector<std::size_t> idx(nd - 1, 0);
    std::vector<std::ptrdiff_t> at(p.leaves.size(), 0);
    std::size_t rest = b;
    for (std::size_t k = nd - 1; k-- > 0;) {
      idx[k] = rest % shape[k];
      rest /= shape[k];
      for (std::size_t l = 0; l < p.leaves.size(); ++l) at[l] += static_cast<std::ptrdiff_t>(idx[k]) * p.leaves[l].strides[k];
    }
    for (std::size_t row = b; row < e; ++row) {
      for (std::size_t j = 0; j < m; j += kSegment) {
        const std::size_t len = std::min(kSegment, m - j);
        for (std::size_t l = 0; l < p.leaves.size(); ++l) {
          const std::ptrdiff_t step = p.leaves[l].strides[nd - 1];
          seg.read_leaf(l, p.leaves[l].base + at[l] + static_cast<std::ptrdiff_t>(j) * step, step, len);
        }
        seg.compute(len, out + row * m + j);
      }
      for (std::size_t k = nd - 1; k-- > 0;) {
        if (++idx[k] < shape[k]) {
          for (std::size_t l = 0; l < p.leaves.size(); ++l) at[l] += p.leaves[l].strides[k];
          break;
        }
        for (std::size_t l = 0; l < p.leaves.size(); ++l) {
          at[l] -= static_cast<std::ptrdiff_t>(shape[k] - 1) * p.leaves[l].strides[k];
        }
        idx[k] = 0;
      }
    }
  });
}

// The leaf whose buffer may take the result: nobody else holds it, and it is read row-major at
// exactly the positions written. Absent when there is none.
LeafRead* reusable_leaf(Program& p) {
  for (auto& leaf : p.leaves) {
    const mesh::ArrayF64& a = leaf.node->values;
    if (a.is_unique() && a.is_standard_layout() && a.shape() == p.shape && is_row_major(p.shape, leaf.strides)) {
      return &leaf;
    }
  }
  return nullptr;
}

mesh::ArrayF64 run_program(Program& p) {
  const std::size_t n = mesh::shape_size(p.shape);
  const auto reads_in = [&](auto&& order) {
    return std::all_of(p.leaves.begin(), p.leaves.end(),
                       [&](const LeafRead& l) { return all_zero(l.strides) || order(p.shape, l.strides); });
  };
  const bool row_flat = reads_in(is_row_major);
  const bool column_flat = !row_flat && reads_in(is_column_major);

  if (!column_flat && n > 0) {
    if (LeafRead* leaf = reusable_leaf(p)) {
      mesh::ArrayF64 out = std::move(leaf->node->values);
      // Read the given-up leaf through the result's own buffer: writing may have replaced it.
      const auto w = out.values_mut();
      leaf->base = w.data();
      leaf->strides = mesh::default_strides(p.shape);
      if (row_flat) {
        run_flat(p, n, w.data());
      } else {
        run_strided(p, w.data());
      }
      return out;
    }
  }

  NewArray out(n);
  if (n > 0) {
    if (row_flat || column_flat) {
      run_flat(p, n, out.data());
    } else {
      run_strided(p, out.data());
    }
  }
  mesh::Strides strides = column_flat ? column_major_strides(p.shape) : mesh::default_strides(p.shape);
  return std::move(out).finish(p.shape, std::move(strides));
}

}  // namespace

Elementwise::Elementwise(mesh::ArrayF64 values) : node_(std::make_unique<Node>()) {
  node_->shape = values.shape();
  node_->values = std::move(values);
}

Elementwise::Elementwise(std::unique_ptr<Node> node) : node_(std::move(node)) {}
Elementwise::Elementwise(Elementwise&&) noexcept = default;
Elementwise& Elementwise::operator=(Elementwise&&) noexcept = default;
Elementwise::~Elementwise() = default;

std::unique_ptr<Node> Elementwise::inner(Kind kind, mesh::Shape shape, Elementwise left, Elementwise* right) {
  const auto steps = [](const Elementwise* e) { return e ? e->node_->steps : 0; };
  // Two operands of kMaxSteps each take two turns.
  while (steps(&left) + steps(right) + 1 > kMaxSteps) {
    Elementwise& larger = steps(right) > steps(&left) ? *right : left;
    larger = Elementwise(std::move(larger).run());
  }
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->shape = std::move(shape);
  node->steps = steps(&left) + steps(right) + 1;
  node->left = std::move(left.node_);
  if (right) node->right = std::move(right->node_);
  return node;
}

Elementwise Elementwise::binary(BinaryOp op, Elementwise left, Elementwise right) {
  if (op != BinaryOp::Add && op != BinaryOp::Sub && op != BinaryOp::Mul && op != BinaryOp::Div) {
    mesh::stop("not an element-wise arithmetic operation: " + std::string(name(op)));
  }
  auto shape = paired_shape(left.shape(), right.shape());
  auto node = inner(Kind::Arithmetic, std::move(shape), std::move(left), &right);
  node->op = op;
  return Elementwise(std::move(node));
}

Elementwise Elementwise::binary(Function2 f, Elementwise left, Elementwise right) {
  auto shape = paired_shape(left.shape(), right.shape());
  auto node = inner(Kind::Function, std::move(shape), std::move(left), &right);
  node->f = f;
  return Elementwise(std::move(node));
}

Elementwise Elementwise::unary(UnaryOp op, Elementwise operand) {
  auto shape = operand.shape();
  auto node = inner(Kind::Unary, std::move(shape), std::move(operand), nullptr);
  node->unary_op = op;
  return Elementwise(std::move(node));
}

const mesh::Shape& Elementwise::shape() const { return node_->shape; }

mesh::ArrayF64 Elementwise::run() && {
  if (node_->kind == Kind::Leaf) return std::move(node_->values);
  Program p(*node_);
  return run_program(p);
}

}  // namespace velkran::fields
