// Raw HDF5 files for the tests of the HDF5 layer and the MED format: the library's C API used
// directly, so a test can build the odd files (string kinds, integer widths, broken layouts)
// that our own writers never produce. Single-threaded use only.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/hdf5/library.h"
#include "mesh/debug_text.h"

namespace velkran::testing {

// The printed error of a failed call of the HDF5 layer, or "<no failure>".
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const io::hdf5::Failure& e) {
    return mesh::debug_string(e.error);
  }
  return "<no failure>";
}

class RawFile {
 public:
  static RawFile create(const std::string& path);
  static RawFile open(const std::string& path);  // read-write
  RawFile(RawFile&& o) noexcept : id_(o.id_) { o.id_ = -1; }
  RawFile(const RawFile&) = delete;
  ~RawFile();

  void group(const std::string& path);
  // Removes the link (an object, with everything below it).
  void remove(const std::string& path);
  void move(const std::string& from, const std::string& to);
  // A deep copy of an object with everything below it.
  void copy(const std::string& from, const std::string& to);
  // A dataset with the given file type and dimensions holding `values` (converted from T); an
  // existing one of that path is replaced.
  template <class T>
  void dataset(const std::string& path, const std::vector<T>& values, std::vector<hsize_t> dims, hid_t file_type);
  // One dimension of `rows` values, each a fixed array of `width` 8-bit integers.
  void byte_array_dataset(const std::string& path, const std::vector<std::int8_t>& values, hsize_t rows, hsize_t width);
  // A one-dimensional dataset of 64-bit floats in chunks of `chunk` values, its creation settings
  // (filters) made by `settings`.
  void chunked_dataset(const std::string& path, const std::vector<double>& values, hsize_t chunk,
                       const std::function<void(hid_t)>& settings);
  // The same with the given dimensions and chunk dimensions; without `settings`, no filters.
  void chunked_dataset(const std::string& path, const std::vector<double>& values, std::vector<hsize_t> dims,
                       std::vector<hsize_t> chunk, const std::function<void(hid_t)>& settings = {});
  // A one-dimensional dataset declaring `count` 64-bit floats, in chunks of `chunk` values (0:
  // contiguous), its creation settings made by `settings`, of which only the first `written` are
  // written, value i being i: the rest is never stored (unless the settings allocate it).
  void partly_written_dataset(const std::string& path, hsize_t count, hsize_t chunk, hsize_t written,
                              const std::function<void(hid_t)>& settings = {});
  // The same with the given dimensions and chunk dimensions (none: contiguous), of which the
  // first `written` rows of the first dimension are written, value i being i in row-major order;
  // `resizable`: every dimension may grow without limit, so chunks may reach past the dimensions.
  void partly_written_dataset(const std::string& path, std::vector<hsize_t> dims, std::vector<hsize_t> chunk,
                              hsize_t written, const std::function<void(hid_t)>& settings = {},
                              bool resizable = false);
  // A dataset of `dims` values of `file_type` in chunks of `chunk`, its creation settings (filters)
  // made by `settings`, nothing of it written: its chunks are then stored one by one.
  void chunks_to_come(const std::string& path, std::vector<hsize_t> dims, std::vector<hsize_t> chunk,
                      const std::function<void(hid_t)>& settings = {}, hid_t file_type = H5T_IEEE_F64LE);
  // Stores `bytes` as they are as the chunk of the dataset `path` whose first position is `at`; bit
  // i of `mask` set says that filter i was left out of it.
  void write_chunk(const std::string& path, std::vector<hsize_t> at, const std::string& bytes, std::uint32_t mask = 0);
  // The dataset `path` made again by `chunks_to_come` with its type and dimensions, its
  // attributes kept; returns its values as the file stores them, in row-major order.
  std::string chunks_to_come_again(const std::string& path, std::vector<hsize_t> chunk,
                                   const std::function<void(hid_t)>& settings = {});
  std::vector<hsize_t> dims(const std::string& path) const;
  // A dataset that declares `count` values of type `file_type` and never gets them written.
  void unwritten_dataset(const std::string& path, hsize_t count, hid_t file_type);
  // Scalar attributes; an existing one of that name is replaced.
  void int_attr(const std::string& object, const std::string& name, std::int64_t value, hid_t file_type = H5T_STD_I64LE);
  void float_attr(const std::string& object, const std::string& name, double value);
  void remove_attr(const std::string& object, const std::string& name);
  // A string attribute: fixed length `size` bytes (value padded with NULs or cut), or
  // variable length with `size` H5T_VARIABLE; `dims` empty for a scalar.
  void string_attr(const std::string& object, const std::string& name, const std::string& value, std::size_t size,
                   H5T_cset_t cset = H5T_CSET_ASCII, std::vector<hsize_t> dims = {});
  void external_link(const std::string& path, const std::string& file, const std::string& object);
  void soft_link(const std::string& path, const std::string& target);
  // A dataset of `count` 64-bit floats whose values are the bytes of another file.
  void external_dataset(const std::string& path, const std::string& file, hsize_t count);

 private:
  explicit RawFile(hid_t id) : id_(id) {}
  hid_t id_;
};

template <class T>
hid_t native_type();

template <class T>
void RawFile::dataset(const std::string& path, const std::vector<T>& values, std::vector<hsize_t> dims, hid_t file_type) {
  if (H5Lexists(id_, path.c_str(), H5P_DEFAULT) > 0) remove(path);
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t d = H5Dcreate2(id_, path.c_str(), file_type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (!values.empty()) H5Dwrite(d, native_type<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Sclose(space);
}

}  // namespace velkran::testing
