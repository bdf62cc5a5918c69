#include "io/hdf5/inflation_budget.h"

#include <algorithm>

#include "io/hdf5/library.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

void InflationBudget::charge(const std::string& dataset, std::uint64_t chunks, std::uint64_t chunk_bytes,
                             std::uint64_t values) {
  const std::uint64_t inflating = saturating_mul(chunks, chunk_bytes);
  const std::uint64_t inflated = saturating_add(inflated_, inflating);
  const std::uint64_t asked = saturating_add(values_, values);
  const std::uint64_t whole = std::max(asked, planned_);
  const std::uint64_t limit = std::max(saturating_mul(whole, kRatio), kFloor);
  if (inflated > limit) {
    fail_malformed("dataset " + dataset + " is stored in " + std::to_string(chunks) +
                   (chunks == 1 ? " chunk of " : " chunks of ") + std::to_string(chunk_bytes) + " bytes, " +
                   std::to_string(inflating) + " bytes to read for its " + std::to_string(values) +
                   " bytes of values: the read of the file would inflate " + std::to_string(inflated) + " bytes for " +
                   std::to_string(whole) + " bytes of values, more than " + std::to_string(limit));
  }
  inflated_ = inflated;
  values_ = asked;
}

void InflationBudget::plan(std::uint64_t values) { planned_ = saturating_add(planned_, values); }

}  // namespace velkran::io::hdf5
