// The read of a range of a dataset's values, once its storage is checked (dataset_storage.h): the
// range is refused when it lies outside the dataset, and so is a dataset stored through a filter
// the library lacks (missing_filters.h); the read is charged to its file's budget
// (inflation_budget.h) before anything of it is inflated, and made in calls of at most 1024
// chunks (read_tiles.h), converting the values as value_conversion.h says.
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
