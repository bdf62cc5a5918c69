#include "fields/new_array.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velkran::fields {

namespace {

constexpr std::size_t kHugePageHintBytes = std::size_t{4} << 20;

// Marks the whole pages inside [data, data + bytes) for transparent huge pages. Only a hint:
// a kernel without them, or a refusal, changes nothing but speed.
void hint_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < kHugePageHintBytes) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

bool strides_match(const mesh::Shape& shape, const mesh::Strides& strides, const mesh::Strides& dense) {
  if (mesh::shape_size(shape) == 0) return true;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] != 1 && strides[k] != dense[k]) return false;
  }
  return true;
}

}  // namespace

NewArray::NewArray(std::size_t n) : buffer_(std::make_shared<std::vector<double>>()) {
  // Reserve first, so that the hint reaches the pages before the fill touches them.
  buffer_->reserve(n);
  hint_huge_pages(buffer_->data(), n * sizeof(double));
  buffer_->resize(n);
}

mesh::ArrayF64 NewArray::finish(mesh::Shape shape, mesh::Strides strides) && {
  return mesh::ArrayF64::view_of(std::move(buffer_), std::move(shape), std::move(strides), 0);
}

mesh::ArrayF64 NewArray::finish(mesh::Shape shape) && {
  auto strides = mesh::default_strides(shape);
  return std::move(*this).finish(std::move(shape), std::move(strides));
}

mesh::Strides column_major_strides(const mesh::Shape& shape) {
  mesh::Strides s(shape.size(), 0);
  if (mesh::shape_size(shape) == 0) return s;
  std::ptrdiff_t acc = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    s[k] = acc;
    acc *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  return s;
}

bool is_row_major(const mesh::Shape& shape, const mesh::Strides& strides) {
  return strides_match(shape, strides, mesh::default_strides(shape));
}

bool is_column_major(const mesh::Shape& shape, const mesh::Strides& strides) {
  return strides_match(shape, strides, column_major_strides(shape));
}

}  // namespace velkran::fields
