// Arrays a file holds in another form than the mesh keeps them (numbered from 1, column by
// column, signed, in another layout) are converted and written a slice at a time: a write holds
// one slice of the converted values, never a whole converted copy of the mesh's arrays. The
// datasets are contiguous, so the file's bytes are those of one write of all the values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/hdf5/objects.h"
#include "mesh/stop.h"

namespace velkran::io::hdf5 {

// Values converted and written at a time (1 MiB of 8-byte values).
inline constexpr std::size_t kSliceValues = std::size_t{1} << 17;

// Fills a new dataset of `dims` with values pushed in row-major order.
template <class T>
class SliceWriter {
 public:
  SliceWriter(const Group& group, const std::string& name, const std::vector<std::size_t>& dims)
      : dataset_(group.template create_dataset<T>(name, dims)) {
    std::size_t row = 1;
    total_ = dims.empty() ? 1 : dims[0];
    for (std::size_t k = 1; k < dims.size(); ++k) row *= dims[k];
    total_ *= row;
    // A slice holds whole rows.
    row_ = std::max<std::size_t>(row, 1);
    capacity_ = std::max<std::size_t>(kSliceValues / row_, 1) * row_;
    buffer_ = std::make_unique<T[]>(std::min(capacity_, total_) + 1);
  }

  void push(T value) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = value;
  }

  void append(std::span<const T> values) {
    for (const T v : values) push(v);
  }

  // Writes what is left and gives the dataset; the values pushed must fill it exactly.
  Dataset finish() {
    flush();
    if (written_ != total_) {
      mesh::stop("a sliced dataset got " + std::to_string(written_) + " values for " + std::to_string(total_));
    }
    return std::move(dataset_);
  }

 private:
  void flush() {
    if (used_ == 0) return;
    if (written_ + used_ > total_) {
      mesh::stop("a sliced dataset got more than its " + std::to_string(total_) + " values");
    }
    dataset_.template write_slice<T>(written_ / row_, std::span<const T>(buffer_.get(), used_));
    written_ += used_;
    used_ = 0;
  }

  Dataset dataset_;
  std::unique_ptr<T[]> buffer_;
  std::size_t row_ = 1, capacity_ = 1, total_ = 0, used_ = 0, written_ = 0;
};

// Writes a new dataset of `dims` whose values `fill(first, out)` gives: values `first` ..
// `first + out.size()` in row-major order, a slice at a time.
template <class T, class Fill>
Dataset write_sliced(const Group& group, const std::string& name, const std::vector<std::size_t>& dims, Fill&& fill) {
  std::size_t row = 1, total = dims.empty() ? 1 : dims[0];
  for (std::size_t k = 1; k < dims.size(); ++k) row *= dims[k];
  total *= row;
  auto dataset = group.template create_dataset<T>(name, dims);
  if (total == 0) return dataset;
  const std::size_t capacity = std::max<std::size_t>(kSliceValues / std::max<std::size_t>(row, 1), 1) * row;
  auto buffer = std::make_unique<T[]>(std::min(capacity, total));
  for (std::size_t first = 0; first < total; first += capacity) {
    const std::span<T> out(buffer.get(), std::min(capacity, total - first));
    fill(first, out);
    dataset.template write_slice<T>(first / row, std::span<const T>(out));
  }
  return dataset;
}

}  // namespace velkran::io::hdf5
