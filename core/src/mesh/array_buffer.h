// Fresh value buffers for arrays. A buffer of 4 MiB or more is advised into transparent huge
// pages before anything touches it: its first write then takes one page fault per 2 MiB instead
// of one per 4 KiB, which is most of the cost of filling a fresh array of millions of values
// (NumPy gives its own large arrays the same advice). Advice only: where the kernel has no huge
// pages or declines them, nothing but speed changes.
//
// The buffers stay plain `std::vector`s, so that anything built here can be handed to an array
// as it is; a buffer built elsewhere and reserved here is advised too.
#pragma once

#include <cstddef>
#include <vector>

namespace velkran::mesh {

// Advises the whole pages inside [data, data + bytes) into huge pages, when bytes >= 4 MiB.
void advise_huge_pages(const void* data, std::size_t bytes);

// Raises the capacity of `v` to at least `capacity` values; the new room is advised before the
// values already in `v` move into it. Values and size stay as they were.
template <class T>
void reserve_buffer(std::vector<T>& v, std::size_t capacity) {
  if (capacity <= v.capacity()) return;
  std::vector<T> fresh;
  fresh.reserve(capacity);
  advise_huge_pages(fresh.data(), capacity * sizeof(T));
  fresh.insert(fresh.end(), v.begin(), v.end());
  v.swap(fresh);
}

// A buffer of n copies of `value`.
template <class T>
std::vector<T> filled_buffer(std::size_t n, const T& value) {
  std::vector<T> v;
  reserve_buffer(v, n);
  v.resize(n, value);
  return v;
}

// A buffer of n zero values.
template <class T>
std::vector<T> zeroed_buffer(std::size_t n) {
  return filled_buffer(n, T{});
}

}  // namespace velkran::mesh
