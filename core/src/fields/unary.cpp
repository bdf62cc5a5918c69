#include "fields/unary.h"

#include <cmath>

#include "fields/broadcast.h"
#include "fields/new_array.h"
#include "mesh/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkran::fields {

namespace {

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

void apply_parallel(UnaryOp op, const double* in, double* out, std::size_t n) {
  mesh::parallel_chunks(n, kValuesPerChunk,
                        [&](std::size_t, std::size_t b, std::size_t e) { apply_values(op, in + b, out + b, e - b); });
}

mesh::ArrayF64 map_array(mesh::ArrayF64 a, UnaryOp op) {
  const bool row = a.is_standard_layout();
  const bool column = !row && a.is_fortran_layout();
  // A strided view is gathered once into a row-major array of its own, then mapped in place.
  if (!row && !column) a = a.deep_copy();
  const std::size_t n = a.size();
  if (a.is_unique() && a.is_standard_layout()) {
    const auto w = a.values_mut();
    apply_parallel(op, w.data(), w.data(), n);
    return a;
  }
  NewArray out(n);
  apply_parallel(op, a.data(), out.data(), n);
  mesh::Strides strides = column ? column_major_strides(a.shape()) : mesh::default_strides(a.shape());
  return std::move(out).finish(a.shape(), std::move(strides));
}

}  // namespace

mesh::FieldBase mapv(mesh::FieldBase field, UnaryOp op) {
  mesh::ArraysByType out;
  for (auto& [t, a] : field.map) out.emplace(t, map_array(std::move(a), op));
  return mesh::FieldBase::create(std::move(out));
}

}  // namespace velkran::fields
