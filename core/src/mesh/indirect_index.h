// IndirectIndex: variable-length rows stored as one flat `data` array and the END offset of each
// row (no leading zero). Row i spans data[offsets[i-1] .. offsets[i]) with offsets[-1] = 0; equal
// consecutive offsets give an empty row. It stores poly connectivity and polyhedron faces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/debug_text.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

// Separates the faces inside a polyhedron (PHED) row; never a node number.
inline constexpr std::uint64_t kFaceSeparator = ~std::uint64_t{0};

struct IndirectIndex {
  ArrayU64 data;
  ArrayU64 offsets;

  // An empty index: no data, no offsets.
  static IndirectIndex create() { return {}; }
  IndirectIndex() = default;
  IndirectIndex(ArrayU64 data_, ArrayU64 offsets_);

  // Number of rows.
  std::size_t len() const { return offsets.len(); }
  // Appends one row: its values to data, the new data length to offsets.
  void push(std::span<const std::uint64_t> row);
  // Row i by the end-offset rule; stops on an index past the rows or offsets that run backwards
  // or past the data.
  std::span<const std::uint64_t> index(std::size_t i) const;
  // The data the rows cover, from its start to the last offset (values past it belong to no
  // row); stops, as `for_each_row` does, when an offset runs backwards or past the data.
  std::span<const std::uint64_t> covered_data() const;
  // Calls f(row) for every row in order; stops when an offset runs backwards or past the data.
  template <class F>
  void for_each_row(F&& f) const;
  // Every row as an owned list, in order (the consuming iteration).
  std::vector<std::vector<std::uint64_t>> into_rows() const;

  bool operator==(const IndirectIndex&) const = default;
};

void debug_fmt(DebugWriter& w, const IndirectIndex& idx);

template <class F>
void IndirectIndex::for_each_row(F&& f) const {
  const auto d = data.values();
  const auto o = offsets.values();
  std::uint64_t prev = 0;
  for (auto end : o) {
    if (end < prev || end > d.size()) stop("indirect index: row offsets run backwards or past the data");
    f(d.subspan(prev, end - prev));
    prev = end;
  }
}

}  // namespace velkran::mesh
