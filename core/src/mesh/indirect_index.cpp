/*
 * Implements the row index declared alongside it. The constructor normalises both arrays so the
 * row readers can take contiguous spans, and push keeps the end-offset rule while appending.
 * index, covered_data and into_rows read rows back through the offsets and stop on offsets that
 * run backwards or past the data.
 */
#include "mesh/indirect_index.h"

#include "mesh/ndarray_text.h"

namespace velkran::mesh {

IndirectIndex::IndirectIndex(ArrayU64 data_, ArrayU64 offsets_)
    : data(std::move(data_)), offsets(std::move(offsets_)) {
  if (data.ndim() != 1 || offsets.ndim() != 1) stop("indirect index arrays must have one axis");
  // values(), which index and for_each_row rely on, stops on a non-standard layout, so strided
  // input is copied once here.
  data = data.to_standard();
  offsets = offsets.to_standard();
}

void IndirectIndex::push(std::span<const std::uint64_t> row) {
  data.extend(row);
  offsets.push(data.len());
}

std::span<const std::uint64_t> IndirectIndex::index(std::size_t i) const {
  const auto o = offsets.values();
  check_index(i, o.size(), "row");
  // With offsets [2, 2, 5], row 1 spans 2..2 (an empty row) and row 2 spans 2..5.
  const std::uint64_t start = i == 0 ? 0 : o[i - 1];
  const std::uint64_t end = o[i];
  const auto d = data.values();
  if (start > end || end > d.size()) {
    stop("indirect index: row " + std::to_string(i) + " spans " + std::to_string(start) + ".." +
         std::to_string(end) + " outside data of length " + std::to_string(d.size()));
  }
  return d.subspan(start, end - start);
}

std::span<const std::uint64_t> IndirectIndex::covered_data() const {
  std::uint64_t end = 0;
  for_each_row([&](std::span<const std::uint64_t> row) { end += row.size(); });
  return data.values().first(end);
}

std::vector<std::vector<std::uint64_t>> IndirectIndex::into_rows() const {
  std::vector<std::vector<std::uint64_t>> rows;
  rows.reserve(len());
  for_each_row([&](std::span<const std::uint64_t> r) { rows.emplace_back(r.begin(), r.end()); });
  return rows;
}

void debug_fmt(DebugWriter& w, const IndirectIndex& idx) {
  RecordWriter(w, "IndirectIndex")
      .field("data", [&] { debug_fmt(w, idx.data); })
      .field("offsets", [&] { debug_fmt(w, idx.offsets); })
      .finish();
}

}  // namespace velkran::mesh
