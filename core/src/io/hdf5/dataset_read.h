// The read of a range of a dataset's values, once its storage is checked (dataset_storage.h): the
// range is refused when it lies outside the dataset; the read is charged to its file's budget
// (inflation_budget.h) before anything of it is inflated, and cut into boxes (range_boxes.h) that
// the library reads, or, for a dataset stored in chunks, this layer reads chunk by chunk
// (chunk_reader.h), converting the values as value_conversion.h says.
#pragma once

#include <hdf5.h>

#include <cstddef>

#include "io/hdf5/dataset_storage.h"
#include "io/hdf5/inflation_budget.h"

namespace velkran::io::hdf5 {

// Reads `count` values of `dataset`, stored as `s`, from `first` on (in row-major order; each a
// number, or a fixed array of `per_value` numbers) into `out` as T, `array_type` being the memory
// type of such an array (negative for plain numbers). The read is charged to the file's `budget`
// when it has one.
template <class T>
void read_values(hid_t dataset, const Storage& s, InflationBudget* budget, std::size_t first, std::size_t count,
                 T* out, hid_t array_type, std::size_t per_value);

}  // namespace velkran::io::hdf5
