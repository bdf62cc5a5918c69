// What the reads of one opened file share, from every group and dataset opened from it: the
// budget of what they may inflate (inflation_budget.h), and what the storage of its datasets holds
// once counted (stored_values.h), so that a dataset opened again, as readers open an index array
// to count it and again to read it, is not counted again: counting walks the library's whole
// index of the dataset's chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "io/hdf5/inflation_budget.h"

namespace velkran::io::hdf5 {

// What the storage of a dataset stored in chunks holds, as far as it was counted.
struct StoredCount {
  std::uint64_t chunks = 0;             // the chunks its index lists
  std::optional<std::uint64_t> values;  // the values they hold inside the dataset, once counted
};

class FileReads {
 public:
  InflationBudget& budget() { return budget_; }

  // The count of the dataset at `address` in the file, once made (`keep`); null before.
  std::shared_ptr<StoredCount> stored(std::uint64_t address) const;
  void keep(std::uint64_t address, std::shared_ptr<StoredCount> count);

 private:
  InflationBudget budget_;
  std::unordered_map<std::uint64_t, std::shared_ptr<StoredCount>> stored_;
};

}  // namespace velkran::io::hdf5
