#include "fields/matmul.h"

#include <algorithm>
#include <string>

#include "fields/broadcast.h"
#include "fields/new_array.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"

namespace velkran::fields {

namespace {

[[noreturn]] void stop_rank(const mesh::Shape& shape) {
  mesh::stop("matmul operands must be vector- or matrix-valued per element, got shape " + mesh::shape_text(shape));
}

// out (r x c) = a (r x k) . b (k x c), all row-major; every entry is
// a[i,0] * b[0,j] + a[i,1] * b[1,j] + ... summed from the left. Requires k >= 1.
template <std::size_t R, std::size_t K, std::size_t C>
void product_fixed(const double* a, const double* b, double* out) {
  for (std::size_t i = 0; i < R; ++i) {
    for (std::size_t j = 0; j < C; ++j) {
      double s = a[i * K] * b[j];
      for (std::size_t p = 1; p < K; ++p) s += a[i * K + p] * b[p * C + j];
      out[i * C + j] = s;
    }
  }
}

void product_general(std::size_t r, std::size_t k, std::size_t c, const double* a, const double* b, double* out) {
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      double s = a[i * k] * b[j];
      for (std::size_t p = 1; p < k; ++p) s += a[i * k + p] * b[p * c + j];
      out[i * c + j] = s;
    }
  }
}

// Products of element i for i in [0, n): the left matrices step by r * k values, the right
// ones by k * c (or 0 when shared), the results by r * c.
template <class Kernel>
void products(std::size_t n, std::size_t a_step, std::size_t b_step, std::size_t out_step, const double* a,
              const double* b, double* out, const Kernel& kernel) {
  const std::size_t grain = std::max<std::size_t>(mesh::kMinChunk, kValuesPerChunk / std::max<std::size_t>(1, out_step));
  mesh::parallel_chunks(n, grain, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) kernel(a + i * a_step, b + i * b_step, out + i * out_step);
  });
}

mesh::ArrayF64 matmul_arrays(const mesh::ArrayF64& l, const mesh::ArrayF64& r) {
  // Left: always per element; a single value has no element axis to run over.
  if (l.ndim() == 0) stop_rank(l.shape());
  const std::size_t n = l.shape()[0];
  const MatrixOperand lm = operand_to_matrix(l, n, l.ndim() - 1, false, 1);
  // Right: per element when it has a row per element beyond a plain vector, else one shared value.
  const bool per_element = r.ndim() >= 2 && r.shape()[0] == n;
  const std::size_t m = per_element ? n : 1;
  const std::size_t rank = per_element ? r.ndim() - 1 : r.ndim();
  const MatrixOperand rm = operand_to_matrix(r, m, rank, true, per_element ? 1 : 0);
  if (lm.inner() != rm.inner()) {
    mesh::stop("matmul inner dimensions do not match: lhs " + mesh::shape_text(l.shape()) + ", rhs " +
               mesh::shape_text(r.shape()));
  }
  const std::size_t rows = lm.rows, k = lm.cols, cols = rm.cols;
  mesh::Shape full{n, rows, cols};
  NewArray out(mesh::shape_size(full));
  if (k == 0) std::fill_n(out.data(), mesh::shape_size(full), 0.0);  // a product over nothing is 0
  if (k > 0 && n > 0 && rows > 0 && cols > 0) {
    const double* a = lm.values.data();
    const double* b = rm.values.data();
    const std::size_t a_step = rows * k, b_step = per_element ? k * cols : 0, out_step = rows * cols;
    double* o = out.data();
    const auto fixed = [&]<std::size_t R, std::size_t K, std::size_t C>() {
      products(n, a_step, b_step, out_step, a, b, o,
               [](const double* x, const double* y, double* z) { product_fixed<R, K, C>(x, y, z); });
    };
    if (rows == 3 && k == 3 && cols == 3) {
      fixed.operator()<3, 3, 3>();
    } else if (rows == 3 && k == 3 && cols == 1) {
      fixed.operator()<3, 3, 1>();
    } else if (rows == 1 && k == 3 && cols == 1) {
      fixed.operator()<1, 3, 1>();
    } else if (rows == 2 && k == 2 && cols == 2) {
      fixed.operator()<2, 2, 2>();
    } else if (rows == 2 && k == 2 && cols == 1) {
      fixed.operator()<2, 2, 1>();
    } else {
      products(n, a_step, b_step, out_step, a, b, o, [&](const double* x, const double* y, double* z) {
        product_general(rows, k, cols, x, y, z);
      });
    }
  }
  // The result keeps a value axis for each matrix operand; two vectors give one column.
  mesh::Shape shape{n};
  if (l.ndim() == 3) shape.push_back(rows);
  if (rank == 2) shape.push_back(cols);
  if (shape.size() == 1) shape.push_back(1);
  return std::move(out).finish(std::move(full)).reshaped(std::move(shape));
}

}  // namespace

MatrixOperand operand_to_matrix(const mesh::ArrayF64& a, std::size_t m, std::size_t rank, bool is_right,
                                std::size_t first_axis) {
  MatrixOperand out;
  out.is_right = is_right;
  if (rank == 1) {
    const std::size_t k = a.shape()[first_axis];
    out.rows = is_right ? k : 1;
    out.cols = is_right ? 1 : k;
  } else if (rank == 2) {
    out.rows = a.shape()[first_axis];
    out.cols = a.shape()[first_axis + 1];
  } else {
    stop_rank(a.shape());
  }
  out.values = a.reshaped(mesh::Shape{m, out.rows, out.cols});
  return out;
}

mesh::FieldBase map_matmul(const mesh::FieldBase& left, const mesh::FieldBase& right) {
  left.panic_if_incompatible_with(right);
  mesh::ArraysByType out;
  for (const auto& [t, l] : left.map) out.emplace(t, matmul_arrays(l, right.map.at(t)));
  return mesh::FieldBase::create(std::move(out));
}

}  // namespace velkran::fields
