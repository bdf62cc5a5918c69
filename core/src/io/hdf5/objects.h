// Files, groups, datasets and attributes of the HDF5 library as owned handles. Every operation
// takes the library lock (library.h) for each library call and throws `Failure` on a failure, so
// format code reads as a plain sequence of steps; each handle is released, under the lock, when
// its owner goes.
//
// Reading is bounded by the file: a dataset is read only when the values it declares fit into
// the file that holds it (a compressed dataset may expand by the deflate limit), when the values
// a read takes of it are stored but for 64 KiB (stored_values.h), when its chunks are no larger
// than its values or else at most 64 MiB (chunk_span.h), when the reads of its file have not
// inflated more than the file's budget allows (inflation_budget.h), and never when its values
// live outside the file (external storage, virtual datasets); such a dataset fails with
// `MalformedFile` (dataset_storage.h). Links into other files are not followed. The chunks of a
// dataset are read and decoded by this layer (chunk_reader.h), each checked to hold what its
// filters make before anything of it is copied; one that does not fails with `MalformedFile`
// naming the dataset and the chunk, a filter that is not read (the library lacks it, or this layer
// does not decode it) with `Hdf` naming the filter (chunk_pipeline.h, missing_filters.h).
//
// A read takes memory for what it returns and a fixed allowance besides, whatever the chunking:
// chunks are read one at a time, and the library's cache of the file's metadata never grows past
// its initial size (`File::open`).
//
// Numbers are read through the type the file declares only when its layout lies within the
// number; other attributes and datasets of numbers fail with `MalformedFile`
// (value_conversion.h).
//
// Existing files are read through the read driver (read_driver.h), which opens the path once:
// a file replaced behind a symbolic link while it is read is read whole, old or new; it also holds
// the library's reads of a chunk's stored bytes to our buffer (raw_read_guard.h).
//
// New files are written into a descriptor through the descriptor driver (descriptor_driver.h),
// which never tells the library that the disk failed, so a full disk or a file-size limit can
// never leave the library holding a file it cannot close; a dataset write stops the writer once
// the disk has failed. The memory files (memory_files.h) take new files built in memory.
//
// Values are typed by their C++ type: int8, uint8, int32, int64, uint64, float and double, stored
// in files as the little-endian standard types of the same width. On reading, the library
// converts whatever numeric type is stored (value_conversion.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkran::io::hdf5 {

class FileReads;
class InflationBudget;
struct Storage;

// A library identifier, released when the owner goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::int64_t id) : id_(id) {}
  Handle(Handle&& o) noexcept : id_(o.id_) { o.id_ = -1; }
  Handle& operator=(Handle&& o) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  std::int64_t id() const { return id_; }
  // Gives up the identifier without releasing it.
  std::int64_t release() {
    const auto id = id_;
    id_ = -1;
    return id;
  }

 private:
  std::int64_t id_ = -1;
};

// Numbers read from a dataset, in memory of their own that is not cleared before the read: most
// readers transform them into the arrays they keep.
template <class T>
class Values {
 public:
  Values() = default;
  explicit Values(std::size_t n) : data_(n ? new T[n] : nullptr), size_(n) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }
  std::span<const T> span() const { return {data_.get(), size_}; }
  std::vector<T> to_vec() const { return {begin(), end()}; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// A group or a dataset: something that carries attributes.
class Object {
 public:
  // The library identifier, for the layer's own helpers.
  std::int64_t id() const { return h_.id(); }

  bool has_attr(const std::string& name) const;
  // The attribute `name`, opened to be read: every attribute read opens it here, which refuses
  // numbers of a type the library cannot convert (see the note on reading above).
  Handle open_attr(const std::string& name) const;
  // Scalar attributes: a 64-bit signed integer or a 64-bit float.
  void write_attr(const std::string& name, std::int64_t value);
  void write_attr(const std::string& name, double value);
  // One-dimensional integer attributes.
  void write_attr(const std::string& name, std::span<const std::int64_t> values);
  void write_attr(const std::string& name, std::span<const std::int32_t> values);
  // A scalar fixed-length ASCII string of exactly `width` bytes, NUL-padded. A longer value fails
  // with "string error: insufficient capacity for fixed sized string", a byte above 127 with
  // "string error: the byte at index {} is not ASCII".
  void write_fixed_string_attr(const std::string& name, std::string_view value, std::size_t width);
  // A scalar integer attribute read as a 64-bit signed integer (the library converts other
  // integer types); an attribute with dimensions fails with "ndim mismatch: expected scalar, got {}".
  std::int64_t read_scalar_i64_attr(const std::string& name) const;
  // A string attribute of one value read as a fixed-length string of `width` bytes (the library
  // cuts a longer stored string and pads a shorter one with NULs): all `width` bytes, NULs
  // included. An attribute of several values fails with "ndim mismatch: expected scalar, got {}".
  std::string read_fixed_string_attr(const std::string& name, std::size_t width) const;

 protected:
  Object() = default;
  Object(std::int64_t id, std::shared_ptr<FileReads> reads) : h_(id), reads_(std::move(reads)) {}
  Handle h_;
  // What the reads of the file the object belongs to share (file_reads.h): everything opened from
  // the file holds it.
  std::shared_ptr<FileReads> reads_;
};

class Dataset : public Object {
 public:
  // The extent of each dimension; empty for a scalar dataset.
  std::vector<std::size_t> dims() const;
  std::size_t ndim() const { return dims().size(); }
  // The extents of the values themselves when each is a fixed array (a dataset of rows of 80
  // bytes may be stored as one dimension of 80-byte arrays); empty for plain numbers.
  std::vector<std::size_t> element_dims() const;
  // Every value in row-major order, converted to T by the library; array values are flattened,
  // so the result holds the product of `dims()` and `element_dims()` numbers.
  template <class T>
  Values<T> read() const;
  // The same for a dataset that must have one dimension; otherwise "ndim mismatch: expected 1, got {}".
  template <class T>
  Values<T> read_1d() const;
  // The number of values of a dataset of plain numbers (not arrays), checked against the file as
  // `read` checks them.
  template <class T>
  std::size_t count() const;
  // The same for a dataset that must have one dimension.
  template <class T>
  std::size_t count_1d() const;
  // The number of numbers `read` gives, checked against the file as `read` checks it.
  std::size_t numbers() const;
  // Every value in row-major order into `out`, which holds exactly `count<T>()` values (a caller
  // that sized it otherwise stops), converted as `read` converts them: large datasets go straight
  // into the arrays that keep them.
  template <class T>
  void read_into(std::span<T> out) const;
  // Values `first` .. `first + out.size()` of a dataset of plain numbers, in row-major order,
  // converted to T: large datasets can be taken a piece at a time.
  template <class T>
  void read_range(std::size_t first, std::span<T> out) const;
  // The first `n` numbers `read` gives, or all when it gives fewer, reading no more of the file
  // than holds them.
  template <class T>
  Values<T> read_first(std::size_t n) const;
  // Counts the values of a read of this dataset (of its first `n` values, or all) in the budget of
  // its file before anything is read: a reader that plans every read it will make lets the file's
  // reads inflate as much as the values of the whole read allow (inflation_budget.h). Values the
  // file does not store are refused here, as the read would refuse them.
  void plan_read(std::optional<std::size_t> n = std::nullopt) const;
  // The number of values of one chunk of a one-dimensional dataset stored in chunks; 0 for a
  // dataset stored otherwise. Ranges as long as a chunk inflate each chunk about once.
  std::size_t chunk_values() const;
  // Writes `values` into the dataset from row `first` of its first dimension on (a row holding
  // one value of each further dimension), so that a dataset made by `Group::create_dataset` is
  // filled a slice at a time; values outside the dataset stop (a fault of the caller).
  template <class T>
  void write_slice(std::size_t first, std::span<const T> values) const;

 private:
  friend class Group;
  Dataset(std::int64_t id, std::shared_ptr<FileReads> reads) : Object(id, std::move(reads)) {}
  // The dataset's storage (dataset_storage.h), checked on its first need and kept: a reader
  // counts, plans and reads each dataset.
  Storage& storage() const;
  // The budget of the file's reads; none for a dataset of no file.
  InflationBudget* budget() const;
  mutable std::shared_ptr<Storage> storage_;
};

class Group : public Object {
 public:
  Group create_group(const std::string& name) const;
  Group open_group(const std::string& name) const;
  // Nothing when the group has no member `name`, when the member leads to no object of this file
  // (a link into another file, a soft link to nowhere) or when it is no group; a group that cannot
  // be opened fails as `open_group` fails. Optional parts of a file are absent, or they are read.
  std::optional<Group> try_open_group(const std::string& name) const;
  Dataset open_dataset(const std::string& name) const;
  // The same for a dataset.
  std::optional<Dataset> try_open_dataset(const std::string& name) const;
  // The names of the group's members in ascending byte order.
  std::vector<std::string> member_names() const;
  // Creates a contiguous dataset of the given dimensions and writes `values` (row-major) into it.
  template <class T>
  Dataset write_dataset(const std::string& name, std::span<const T> values, const std::vector<std::size_t>& dims) const;
  // One dimension holding `values`.
  template <class T>
  Dataset write_dataset(const std::string& name, std::span<const T> values) const {
    return write_dataset<T>(name, values, {values.size()});
  }
  // Creates a contiguous dataset of the given dimensions without writing it: its values are then
  // written a slice at a time (`Dataset::write_slice`, sliced_write.h). The file holds the same
  // bytes as when `write_dataset` writes them all at once.
  template <class T>
  Dataset create_dataset(const std::string& name, const std::vector<std::size_t>& dims) const;
  // One dimension of `values.size() / width` values, each a fixed array of `width` bytes, written
  // from `values` row after row (the form other tools give tables of fixed-width names).
  Dataset write_byte_rows_dataset(const std::string& name, std::span<const std::int8_t> values, std::size_t width) const;

 protected:
  Group() = default;
  Group(std::int64_t id, std::shared_ptr<FileReads> reads) : Object(id, std::move(reads)) {}
};

// A path holding a NUL byte names no file: refused with `Hdf` "null byte in string: {:?}" (the
// path quoted), before anything is opened or created.
void require_path(const std::string& path);

struct DescriptorWrites;

// A file is also its root group. A new file closes (when it goes, or at `close`) together with
// everything of it still open.
class File : public Group {
 public:
  // Creates a new, empty file in memory.
  static File create();
  // Creates a new, empty file in `fd`, a regular file open for reading and writing, through the
  // descriptor driver, which keeps the system's first failure in `writes` (descriptor_driver.h).
  static File create_in(int fd, std::shared_ptr<DescriptorWrites> writes);
  // Opens an existing file read-only: the file at `path` on the disk, or the image held under
  // `path` by the memory files in effect on this thread (memory_files.h).
  static File open(const std::string& path);
  // The whole file as it stands, as it would be stored, for a file made by `create`.
  std::string image();
  // Closes the file now, with everything of it still open; it holds nothing afterwards.
  void close();

 private:
  // Every file has reads of its own: the reads of one file are charged together.
  explicit File(std::int64_t id);
};

}  // namespace velkran::io::hdf5
