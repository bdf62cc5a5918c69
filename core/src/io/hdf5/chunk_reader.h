// The values of a dataset stored in chunks, read chunk by chunk by this layer rather than by the
// library's dataset read: every chunk a read touches is looked up in the dataset's index, read as
// stored and decoded here (chunk_pipeline.h), which checks its size before anything of it is
// copied; its values are converted to the type read (as the library converts them) and put in
// place. A chunk never stored gives the dataset's fill value, or zeros where it has none or is
// never filled. Each chunk costs two lookups in the index and memory for one chunk, however many
// chunks a read touches (the library's read of many chunks at once keeps kilobytes for each).
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/hdf5/chunk_pipeline.h"
#include "io/hdf5/dataset_storage.h"
#include "io/hdf5/objects.h"
#include "io/hdf5/range_boxes.h"

namespace velkran::io::hdf5 {

class ChunkReader {
 public:
  // Reads `dataset`, stored in chunks as `s`, as values of `memory_type` (a number or a fixed
  // array of numbers). Fails at once when every chunk needs a filter that is not read here.
  ChunkReader(hid_t dataset, const Storage& s, hid_t memory_type);

  // Reads the values of `box` into `out`, in the box's row-major order.
  void read(const Box& box, std::byte* out);

 private:
  // The chunk at `at` decoded, or null when it is not stored.
  const std::byte* chunk(const std::vector<hsize_t>& at);
  const std::byte* fill_value();

  hid_t dataset_;
  const Storage& s_;
  ChunkPipeline pipeline_;
  Handle stored_type_;
  hid_t memory_type_;
  std::size_t memory_size_;
  bool same_type_;           // the stored values are the values read, byte for byte
  bool partial_unfiltered_;  // chunks reaching past the dataset are stored without the filters
  ChunkBytes stored_, work_, staging_;
  std::vector<std::byte> fill_;
};

}  // namespace velkran::io::hdf5
