// What the reads of one opened file share, from every group and dataset opened from it: the
// budget of what they may inflate (inflation_budget.h), and the stored chunks of its datasets once
// counted (stored_values.h), so that a dataset opened again, as readers open an index array to
// count it and again to read it, is not counted again: counting walks the library's whole index
// of the dataset's chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "io/hdf5/inflation_budget.h"

namespace velkran::io::hdf5 {

class FileReads {
 public:
  InflationBudget& budget() { return budget_; }

  // The stored chunks of the dataset at `address` in the file, once counted.
  std::optional<std::uint64_t> stored_chunks(std::uint64_t address) const;
  void keep_stored_chunks(std::uint64_t address, std::uint64_t chunks);

 private:
  InflationBudget budget_;
  std::unordered_map<std::uint64_t, std::uint64_t> stored_chunks_;
};

}  // namespace velkran::io::hdf5
