#include "io/hdf5/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "io/hdf5/chunk_index.h"
#include "io/hdf5/library.h"
#include "io/hdf5/raw_read_guard.h"
#include "io/hdf5/value_conversion.h"

namespace velkran::io::hdf5 {

ChunkReader::ChunkReader(hid_t dataset, const Storage& s, hid_t memory_type)
    : dataset_(dataset),
      s_(s),
      pipeline_(dataset, s.plist.id(), s.chunk_bytes),
      stored_type_(call([&] { return H5Dget_type(dataset); })),
      memory_type_(memory_type),
      memory_size_(H5Tget_size(memory_type)),
      same_type_(call([&] { return H5Tequal(stored_type_.id(), memory_type); }) > 0) {
  if (memory_size_ == 0) fail_from_stack();
  unsigned options = 0;
  call([&] { return H5Pget_chunk_opts(s.plist.id(), &options); });
  partial_unfiltered_ = (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0;
}

const std::byte* ChunkReader::chunk(const std::vector<hsize_t>& at) {
  const auto listed = stored_chunk_bytes(dataset_, at.data());
  if (!listed) return nullptr;
  const std::uint64_t room = pipeline_.max_stored(0);
  const auto too_large = [&](std::uint64_t size) {
    pipeline_.fail_chunk(at, "is stored in " + std::to_string(size) + " bytes, more than a chunk of " +
                                 std::to_string(s_.chunk_bytes) + " bytes takes");
  };
  if (*listed > room) too_large(*listed);
  std::uint32_t mask = 0;
  stored_.resize(room);
  std::byte* bytes = stored_.data();
  std::uint64_t size = *listed;
  {
    LibraryLock lock;
    const RawReadGuard guard(room);
    if (H5Dread_chunk(dataset_, H5P_DEFAULT, at.data(), &mask, bytes) < 0) {
      if (guard.refused()) {
        H5Eclear2(H5E_DEFAULT);
        too_large(guard.asked());
      }
      fail_from_stack();
    }
    // The bytes read, which the library reports for chunks stored through filters only.
    if (guard.asked() != 0) size = guard.asked();
  }
  if (partial_unfiltered_) {
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (at[k] + s_.chunk[k] > s_.extent[k]) mask = ~std::uint32_t{0};
    }
  }
  return pipeline_.decode(stored_, size, mask, at, work_).data();
}

const std::byte* ChunkReader::fill_value() {
  if (fill_.empty()) {
    fill_.assign(memory_size_, std::byte{0});
    if (!may_skip_values(s_.plist.id())) {
      call([&] { return H5Pget_fill_value(s_.plist.id(), memory_type_, fill_.data()); });
    }
  }
  return fill_.data();
}

void ChunkReader::read(const Box& box, std::byte* out) {
  const std::size_t rank = box.start.size();
  const std::size_t value_bytes = s_.stored_size;
  // The chunks the box touches, and the strides of a chunk's values and of the box's.
  std::vector<hsize_t> first(rank), touched(rank), chunk_stride(rank, 1), box_stride(rank, 1);
  for (std::size_t k = rank; k-- > 0;) {
    first[k] = box.start[k] / s_.chunk[k];
    touched[k] = (box.start[k] + box.count[k] - 1) / s_.chunk[k] - first[k] + 1;
    if (k + 1 < rank) {
      chunk_stride[k] = chunk_stride[k + 1] * s_.chunk[k + 1];
      box_stride[k] = box_stride[k + 1] * box.count[k + 1];
    }
  }
  std::vector<hsize_t> at(rank), low(rank), count(rank);
  for_each_index(touched, rank, [&](const std::vector<hsize_t>& c) {
    std::uint64_t values = 1;
    for (std::size_t k = 0; k < rank; ++k) {
      at[k] = (first[k] + c[k]) * s_.chunk[k];
      low[k] = std::max(box.start[k], at[k]);
      count[k] = std::min(box.start[k] + box.count[k], at[k] + s_.chunk[k]) - low[k];
      values *= count[k];
    }
    // Runs of values that lie together in the chunk and in the box: the last dimensions that the
    // part of the box in this chunk takes whole, on both sides, join the one before them.
    std::size_t inner = rank - 1;
    while (inner > 0 && count[inner] == s_.chunk[inner] && count[inner] == box.count[inner]) --inner;
    std::uint64_t run = 1;
    for (std::size_t k = inner; k < rank; ++k) run *= count[k];
    // Calls f(position in the chunk, position in the box) for the first value of every run.
    const auto for_each_run = [&](auto&& f) {
      for_each_index(count, inner, [&](const std::vector<hsize_t>& i) {
        std::uint64_t from = 0, to = 0;
        for (std::size_t k = 0; k < rank; ++k) {
          const hsize_t p = low[k] + (k < inner ? i[k] : 0);
          from += (p - at[k]) * chunk_stride[k];
          to += (p - box.start[k]) * box_stride[k];
        }
        f(from, to);
      });
    };
    const std::byte* stored = chunk(at);
    if (!stored) {
      const std::byte* fill = fill_value();
      for_each_run([&](std::uint64_t, std::uint64_t to) {
        for (std::uint64_t v = 0; v < run; ++v) std::memcpy(out + (to + v) * memory_size_, fill, memory_size_);
      });
    } else if (same_type_) {
      for_each_run([&](std::uint64_t from, std::uint64_t to) {
        std::memcpy(out + to * memory_size_, stored + from * value_bytes, run * value_bytes);
      });
    } else {
      // Gathered, converted in place as the library converts, then put in place.
      staging_.resize(values * std::max(value_bytes, memory_size_));
      std::byte* values_here = staging_.data();
      std::byte* next = values_here;
      for_each_run([&](std::uint64_t from, std::uint64_t) {
        std::memcpy(next, stored + from * value_bytes, run * value_bytes);
        next += run * value_bytes;
      });
      call([&] { return H5Tconvert(stored_type_.id(), memory_type_, values, values_here, nullptr, H5P_DEFAULT); });
      next = values_here;
      for_each_run([&](std::uint64_t, std::uint64_t to) {
        std::memcpy(out + to * memory_size_, next, run * memory_size_);
        next += run * memory_size_;
      });
    }
  });
}

}  // namespace velkran::io::hdf5
