// Value buffers for arrays.
//
// `ArrayBuffer<T>` is a vector whose allocator default-initialises: a buffer grown by `resize(n)`
// leaves its new values unwritten instead of zero-filling them, so an array that a kernel or a
// reader overwrites in full is written once, not twice. Whoever needs zeros asks for them
// (`zeroed_buffer`, or `resize(n, T{})`); every other use is that of `std::vector`.
//
// A buffer of 4 MiB or more is advised into transparent huge pages before anything touches it:
// its first write then takes one page fault per 2 MiB instead of one per 4 KiB, which is most of
// the cost of filling a fresh array of millions of values (NumPy gives its own large arrays the
// same advice). Advice only: where the kernel has no huge pages or declines them, nothing but
// speed changes.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace velkran::mesh {

// std::allocator, except that a value constructed without arguments is default-initialised
// (left unwritten for the arithmetic types of arrays) rather than value-initialised.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() noexcept = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept {
  return true;
}

template <class T>
using ArrayBuffer = std::vector<T, DefaultInitAllocator<T>>;

// Advises the whole pages inside [data, data + bytes) into huge pages, when bytes >= 4 MiB.
void advise_huge_pages(const void* data, std::size_t bytes);

// Has the pool's threads write one byte of every page inside [data, data + bytes), when
// bytes >= 4 MiB: the kernel then provides and clears the pages in parallel instead of one by one
// inside a sequential writer (a file read), which is most of such a writer's cost. Only for a
// buffer about to be overwritten: the touched bytes hold zeros afterwards.
void prefault_pages(void* data, std::size_t bytes);
template <class T, class A>
void prefault_pages(std::vector<T, A>& v) {
  prefault_pages(v.data(), v.size() * sizeof(T));
}

// Raises the capacity of `v` to at least `capacity` values; the new room is advised before the
// values already in `v` move into it. Values and size stay as they were.
template <class T, class A>
void reserve_buffer(std::vector<T, A>& v, std::size_t capacity) {
  if (capacity <= v.capacity()) return;
  std::vector<T, A> fresh;
  fresh.reserve(capacity);
  advise_huge_pages(fresh.data(), capacity * sizeof(T));
  fresh.insert(fresh.end(), v.begin(), v.end());
  v.swap(fresh);
}

// A buffer of n values left unwritten, for a caller that writes every one before anything reads it.
template <class T>
ArrayBuffer<T> buffer_for_overwrite(std::size_t n) {
  ArrayBuffer<T> v;
  reserve_buffer(v, n);
  v.resize(n);
  return v;
}

// A buffer of n copies of `value`.
template <class T>
ArrayBuffer<T> filled_buffer(std::size_t n, const T& value) {
  ArrayBuffer<T> v;
  reserve_buffer(v, n);
  v.resize(n, value);
  return v;
}

// A buffer of n zero values.
template <class T>
ArrayBuffer<T> zeroed_buffer(std::size_t n) {
  return filled_buffer(n, T{});
}

}  // namespace velkran::mesh
