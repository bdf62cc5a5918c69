#include "io/hdf5/dataset_read.h"

#include <span>
#include <type_traits>

#include "io/hdf5/chunk_reader.h"
#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"
#include "io/hdf5/range_boxes.h"
#include "io/hdf5/value_conversion.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

template <class T>
void read_values(hid_t dataset, const Storage& s, InflationBudget* budget, std::size_t first, std::size_t count,
                 T* out, hid_t array_type, std::size_t per_value) {
  if (first > s.count || count > s.count - first) fail("range outside the dataset " + object_name(dataset));
  if (count == 0) return;
  hid_t memory = array_type >= 0 ? array_type : TypeOf<T>::memory();
  bool other_sign = false;
  if constexpr (!std::is_void_v<typename OtherSign<T>::type>) {
    if (array_type < 0 && stored_with_other_sign<T>(dataset)) {
      other_sign = true;
      memory = TypeOf<typename OtherSign<T>::type>::memory();
    }
  }
  const auto boxes = boxes_of(s.extent, first, count);
  const std::span<T> all(out, count * per_value);
  if (s.chunk_bytes != 0) {
    // Each box is read chunk by chunk: every chunk it touches is inflated once.
    ChunkReader reader(dataset, s, memory);
    std::uint64_t chunks = 0;
    for (const auto& p : boxes) chunks = saturating_add(chunks, chunks_touched(p.box, s.chunk));
    if (budget) budget->charge(object_name(dataset), chunks, s.chunk_bytes, saturating_mul(count, s.stored_size));
    for (const auto& p : boxes) reader.read(p.box, reinterpret_cast<std::byte*>(out + p.at * per_value));
  } else {
    if (budget) budget->charge(object_name(dataset), 0, 0, saturating_mul(count, s.stored_size));
    zero_if_skipped(s.plist.id(), all);
    if (first == 0 && count == s.count) {
      call([&] { return H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, out); });
    } else {
      const Handle file_space(call([&] { return H5Dget_space(dataset); }));
      for (const auto& placed : boxes) {
        // Named, not bound: lambdas of older compilers cannot capture structured bindings.
        const Box& box = placed.box;
        const Handle memory_space(call([&] {
          return H5Screate_simple(static_cast<int>(box.count.size()), box.count.data(), nullptr);
        }));
        call([&] {
          return H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, box.start.data(), nullptr, box.count.data(), nullptr);
        });
        call([&] {
          return H5Dread(dataset, memory, memory_space.id(), file_space.id(), H5P_DEFAULT, out + placed.at * per_value);
        });
      }
    }
  }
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
