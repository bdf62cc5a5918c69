// How many values a writer converts at a time. Arrays a file holds in another form than the mesh
// keeps them (numbered from 1, column by column, signed, polyhedra as faces) are converted a
// slice at a time and each slice written before the next is made, so a write needs memory for
// one slice, never for a whole converted copy of the mesh's arrays.
#pragma once

#include <cstddef>

namespace velkran::io {

// Values converted at a time: 1 MiB of 8-byte values.
inline constexpr std::size_t kSliceValues = std::size_t{1} << 17;

namespace detail {
inline thread_local std::size_t slice_values = kSliceValues;
}  // namespace detail

// The slice length of the writers running on this thread.
inline std::size_t slice_values() { return detail::slice_values; }

// Sets the slice length of this thread's writers while it lives: tests make slices a few values
// long, so that slice boundaries fall everywhere inside small meshes.
class ScopedSliceValues {
 public:
  explicit ScopedSliceValues(std::size_t values) : previous_(detail::slice_values) {
    detail::slice_values = values == 0 ? 1 : values;
  }
  ~ScopedSliceValues() { detail::slice_values = previous_; }
  ScopedSliceValues(const ScopedSliceValues&) = delete;
  ScopedSliceValues& operator=(const ScopedSliceValues&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace velkran::io
