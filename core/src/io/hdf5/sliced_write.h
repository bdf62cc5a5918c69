// Datasets whose values are converted and written a slice at a time (io/slices.h): a write holds
// one slice of the converted values, never a whole converted copy of the mesh's arrays. The
// datasets are contiguous, so the file's bytes are those of one write of all the values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/hdf5/objects.h"
#include "io/slices.h"
#include "mesh/ndarray.h"
#include "mesh/parallel.h"
#include "mesh/polyhedron_row.h"
#include "mesh/stop.h"

namespace velkran::io::hdf5 {

// The values of `dims` (1 for a scalar), and those of one row (one value of each dimension after
// the first).
struct DatasetExtent {
  std::size_t total = 1, row = 1;
  explicit DatasetExtent(const std::vector<std::size_t>& dims) {
    for (std::size_t k = 1; k < dims.size(); ++k) row *= dims[k];
    total = (dims.empty() ? 1 : dims[0]) * row;
  }
  // Whole rows of about `slice_values()` values, at least one.
  std::size_t slice() const { return std::max<std::size_t>(slice_values() / std::max<std::size_t>(row, 1), 1) * row; }
};

// Fills a new dataset of `dims` with values pushed in row-major order.
template <class T>
class SliceWriter {
 public:
  SliceWriter(const Group& group, const std::string& name, const std::vector<std::size_t>& dims)
      : dataset_(group.template create_dataset<T>(name, dims)) {
    const DatasetExtent extent(dims);
    total_ = extent.total;
    row_ = std::max<std::size_t>(extent.row, 1);
    // At least one value, also for a dataset with no value at all (a dimension of 0 after the
    // first): a push into it is refused when it is written.
    const std::size_t capacity = std::max<std::size_t>(std::min(extent.slice(), total_), 1);
    buffer_ = std::make_unique<T[]>(capacity);
    next_ = buffer_.get();
    end_ = next_ + capacity;
  }

  void push(T value) {
    if (next_ == end_) flush();
    *next_++ = value;
  }

  // Values already in the file's form: whole slices of them go to the file straight from where
  // they are, without passing through the buffer.
  void append(std::span<const T> values) {
    const std::size_t capacity = static_cast<std::size_t>(end_ - buffer_.get());
    while (!values.empty()) {
      const std::size_t rows = values.size() / row_ * row_;
      if (next_ == buffer_.get() && values.size() >= capacity && rows > 0) {
        write(values.first(rows));
        values = values.subspan(rows);
        continue;
      }
      if (next_ == end_) flush();
      const std::size_t n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(end_ - next_));
      next_ = std::copy_n(values.data(), n, next_);
      values = values.subspan(n);
    }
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
    write(std::span<const T>(buffer_.get(), next_));
    next_ = buffer_.get();
  }

  void write(std::span<const T> values) {
    if (values.empty()) return;
    if (written_ + values.size() > total_) {
      mesh::stop("a sliced dataset got more than its " + std::to_string(total_) + " values");
    }
    dataset_.template write_slice<T>(written_ / row_, values);
    written_ += values.size();
  }

  Dataset dataset_;
  std::unique_ptr<T[]> buffer_;
  // The buffer's next free value and its end: pointers, which the values stored through them
  // cannot alias, so a loop of pushes keeps them in registers.
  T* next_ = nullptr;
  T* end_ = nullptr;
  std::size_t row_ = 1, total_ = 0, written_ = 0;
};

// Calls body(begin, end) for chunks covering [0, n) on the pool: the conversion of one slice of n
// items of `width` values each, each chunk writing its own values.
inline void convert_slice(std::size_t n, std::size_t width, const std::function<void(std::size_t, std::size_t)>& body) {
  // Small enough to spread a slice over the pool, large enough to cost nothing to schedule.
  constexpr std::size_t kMinChunkValues = 8192;
  const std::size_t min_chunk = std::max<std::size_t>(kMinChunkValues / std::max<std::size_t>(width, 1), 1);
  mesh::parallel_chunks(n, min_chunk, [&](std::size_t, std::size_t b, std::size_t e) { body(b, e); });
}

// Writes a new dataset of `dims` whose values `fill(first, out)` gives: values `first` ..
// `first + out.size()` in row-major order, whole rows. A slice is filled on the pool, so `fill`
// may run for several pieces of it at once.
template <class T, class Fill>
Dataset write_sliced(const Group& group, const std::string& name, const std::vector<std::size_t>& dims, Fill&& fill) {
  const DatasetExtent extent(dims);
  auto dataset = group.template create_dataset<T>(name, dims);
  if (extent.total == 0) return dataset;
  const std::size_t capacity = extent.slice(), row = std::max<std::size_t>(extent.row, 1);
  auto buffer = std::make_unique<T[]>(std::min(capacity, extent.total));
  for (std::size_t first = 0; first < extent.total; first += capacity) {
    const std::span<T> out(buffer.get(), std::min(capacity, extent.total - first));
    convert_slice(out.size() / row, row, [&](std::size_t b, std::size_t e) { fill(first + b * row, out.subspan(b * row, (e - b) * row)); });
    dataset.template write_slice<T>(first / row, std::span<const T>(out));
  }
  return dataset;
}

// Pushes into `out`, in order, convert(v) for every value v of `values` that keep(v) holds: each
// slice of `values` is sifted on the pool, counted first so that every chunk knows where its kept
// values go.
template <class T, class In, class Keep, class Convert>
void append_kept(SliceWriter<T>& out, std::span<const In> values, Keep&& keep, Convert&& convert) {
  constexpr std::size_t kMinChunk = 8192;
  const std::size_t slice = slice_values();
  std::vector<T> kept(std::min(slice, values.size()));
  for (std::size_t first = 0; first < values.size(); first += slice) {
    const auto in = values.subspan(first, std::min(slice, values.size() - first));
    // Both loops cut the slice into the same chunks.
    std::vector<std::size_t> starts(mesh::chunk_count(in.size(), kMinChunk) + 1, 0);
    mesh::parallel_chunks(in.size(), kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      std::size_t n = 0;
      for (std::size_t i = b; i < e; ++i) n += keep(in[i]) ? 1 : 0;
      starts[c + 1] = n;
    });
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    mesh::parallel_chunks(in.size(), kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      T* to = kept.data() + starts[c];
      for (std::size_t i = b; i < e; ++i) {
        if (keep(in[i])) *to++ = convert(in[i]);
      }
    });
    out.append(std::span<const T>(kept.data(), starts.back()));
  }
}

// Pushes into `out` the running sums start + count(0), start + count(0) + count(1), ... for the
// n items, and gives the last: the counts of each slice are made on the pool.
template <class T, class Count>
T append_running_sums(SliceWriter<T>& out, std::size_t n, T start, Count&& count) {
  const std::size_t slice = slice_values();
  std::vector<T> sums(std::min(slice, n));
  for (std::size_t first = 0; first < n; first += slice) {
    const std::size_t m = std::min(slice, n - first);
    convert_slice(m, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) sums[i] = count(first + i);
    });
    for (std::size_t i = 0; i < m; ++i) sums[i] = start += sums[i];
    out.append(std::span<const T>(sums.data(), m));
  }
  return start;
}

// Pushes into `out` the value `first`, then the running end of every non-empty face of the
// polyhedron rows, face after face: the face offsets of the layouts that list faces on their own.
template <class T>
void append_face_ends(SliceWriter<T>& out, const mesh::IndirectIndex& rows, T first) {
  T end = first;
  out.push(end);
  rows.for_each_row([&](std::span<const std::uint64_t> row) {
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
      end += static_cast<T>(face.size());
      out.push(end);
    });
  });
}

// Values `first` .. `first + count` of one column of a two-dimensional array (of a
// one-dimensional array, column 0 is the array), whatever its layout, each passed through
// `convert`, to every `out_step`-th place of `out`.
template <class T, class Out, class Convert>
void gather_column(const mesh::NdArray<T>& array, std::size_t column, std::size_t first, Out* out, std::size_t count,
                   std::size_t out_step, Convert&& convert) {
  if (count == 0) return;
  const auto& strides = array.strides();
  const std::ptrdiff_t step = strides[0];
  const T* p = array.data() + static_cast<std::ptrdiff_t>(first) * step +
               (strides.size() > 1 ? static_cast<std::ptrdiff_t>(column) * strides[1] : 0);
  for (std::size_t i = 0; i < count; ++i) out[i * out_step] = convert(p[static_cast<std::ptrdiff_t>(i) * step]);
}

template <class T, class Out, class Convert>
void gather_column(const mesh::NdArray<T>& array, std::size_t column, std::size_t first, std::span<Out> out, Convert&& convert) {
  gather_column(array, column, first, out.data(), out.size(), 1, std::forward<Convert>(convert));
}

}  // namespace velkran::io::hdf5
