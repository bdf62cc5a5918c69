#include "io/hdf5/dataset_read.h"

#include <span>
#include <type_traits>

#include "io/hdf5/library.h"
#include "io/hdf5/missing_filters.h"
#include "io/hdf5/object_name.h"
#include "io/hdf5/read_tiles.h"
#include "io/hdf5/value_conversion.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

template <class T>
void read_values(hid_t dataset, const Storage& s, InflationBudget* budget, std::size_t first, std::size_t count,
                 T* out, hid_t array_type, std::size_t per_value) {
  if (first > s.count || count > s.count - first) fail("range outside the dataset " + object_name(dataset));
  if (count == 0) return;
  if (const auto missing = missing_filter(s.plist.id()); missing && !missing->optional) {
    fail_missing_filter(dataset, *missing);
  }
  const auto boxes = boxes_of(s.extent, first, count);
  // Each box is read in tiles of whole chunks: every chunk it touches is inflated once.
  std::uint64_t chunks = 0;
  if (s.chunk_bytes != 0) {
    for (const auto& p : boxes) chunks = saturating_add(chunks, chunks_touched(p.box, s.chunk));
  }
  if (budget) budget->charge(object_name(dataset), chunks, s.chunk_bytes, saturating_mul(count, s.stored_size));

  const std::span<T> all(out, count * per_value);
  zero_if_skipped(s.plist.id(), all);
  hid_t memory = array_type >= 0 ? array_type : TypeOf<T>::memory();
  bool other_sign = false;
  if constexpr (!std::is_void_v<typename OtherSign<T>::type>) {
    if (array_type < 0 && stored_with_other_sign<T>(dataset)) {
      other_sign = true;
      memory = TypeOf<typename OtherSign<T>::type>::memory();
    }
  }
  read_naming_missing_filter(dataset, s.plist.id(), [&] {
    if (first == 0 && count == s.count && chunks <= kChunksPerCall) {
      call([&] { return H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, out); });
      return;
    }
    const Handle file_space(call([&] { return H5Dget_space(dataset); }));
    for (const auto& placed : boxes) {
      // Named, not bound: lambdas of older compilers cannot capture structured bindings.
      const Box& box = placed.box;
      const std::uint64_t at = placed.at;
      const Handle memory_space(call([&] {
        return H5Screate_simple(static_cast<int>(box.count.size()), box.count.data(), nullptr);
      }));
      std::vector<hsize_t> offset(box.count.size());
      for_each_tile(box, s.chunk, [&](const Box& t) {
        call([&] {
          return H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, t.start.data(), nullptr, t.count.data(), nullptr);
        });
        if (t.count != box.count) {
          for (std::size_t k = 0; k < offset.size(); ++k) offset[k] = t.start[k] - box.start[k];
          call([&] {
            return H5Sselect_hyperslab(memory_space.id(), H5S_SELECT_SET, offset.data(), nullptr, t.count.data(), nullptr);
          });
        }
        call([&] { return H5Dread(dataset, memory, memory_space.id(), file_space.id(), H5P_DEFAULT, out + at * per_value); });
      });
    }
  });
  if constexpr (!std::is_void_v<typename OtherSign<T>::type>) {
    if (other_sign) clip_from_other_sign(all);
  }
}

#define VELKRAN_HDF5_READ_VALUES(T)                                                                                \
  template void read_values<T>(hid_t, const Storage&, InflationBudget*, std::size_t, std::size_t, T*, hid_t, \
                               std::size_t);
VELKRAN_HDF5_READ_VALUES(std::int8_t)
VELKRAN_HDF5_READ_VALUES(std::uint8_t)
VELKRAN_HDF5_READ_VALUES(std::int32_t)
VELKRAN_HDF5_READ_VALUES(std::int64_t)
VELKRAN_HDF5_READ_VALUES(std::uint64_t)
VELKRAN_HDF5_READ_VALUES(float)
VELKRAN_HDF5_READ_VALUES(double)
#undef VELKRAN_HDF5_READ_VALUES

}  // namespace velkran::io::hdf5
