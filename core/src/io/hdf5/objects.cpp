#include "io/hdf5/objects.h"

#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "io/error.h"
#include "io/hdf5/dataset_read.h"
#include "io/hdf5/dataset_storage.h"
#include "io/hdf5/descriptor_driver.h"
#include "io/hdf5/file_reads.h"
#include "io/hdf5/library.h"
#include "io/hdf5/memory_files.h"
#include "io/hdf5/object_name.h"
#include "io/hdf5/read_driver.h"
#include "io/hdf5/stored_values.h"
#include "io/hdf5/value_conversion.h"
#include "io/saturating.h"
#include "mesh/debug_text.h"
#include "mesh/stop.h"

namespace velkran::io::hdf5 {

namespace {

// A file built in memory grows by this many bytes at a time.
constexpr std::size_t kMemoryFileIncrement = std::size_t{64} << 10;

std::optional<std::size_t> first_non_ascii(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (static_cast<unsigned char>(value[i]) > 127) return i;
  }
  return std::nullopt;
}

void require_ascii(std::string_view value) {
  if (auto at = first_non_ascii(value)) fail("string error: the byte at index " + std::to_string(*at) + " is not ASCII");
}

// A fixed-length ASCII string type of `size` bytes, NUL-padded.
Handle fixed_string_type(std::size_t size) {
  Handle type(call([] { return H5Tcopy(H5T_C_S1); }));
  call([&] { return H5Tset_size(type.id(), size); });
  call([&] { return H5Tset_strpad(type.id(), H5T_STR_NULLPAD); });
  call([&] { return H5Tset_cset(type.id(), H5T_CSET_ASCII); });
  return type;
}

// Creates attribute `name` with the given file type and dataspace and writes `value` into it.
void write_attribute(hid_t location, const std::string& name, hid_t file_type, hid_t memory_type, hid_t space,
                     const void* value) {
  Handle attr(call([&] { return H5Acreate2(location, name.c_str(), file_type, space, H5P_DEFAULT, H5P_DEFAULT); }));
  call([&] { return H5Awrite(attr.id(), memory_type, value); });
}

// Once a write has failed on the disk nothing more reaches the file, so the writer stops at its
// next dataset rather than convert and write the rest for nothing.
void stop_if_the_disk_failed(hid_t dataset) {
  if (const int err = descriptor_write_error(dataset)) fail(OsError::from_errno(err).text());
}

Handle scalar_space() {
  return Handle(call([] { return H5Screate(H5S_SCALAR); }));
}

Handle simple_space(const std::vector<std::size_t>& dims) {
  std::vector<hsize_t> d(dims.begin(), dims.end());
  return Handle(call([&] { return H5Screate_simple(static_cast<int>(d.size()), d.data(), nullptr); }));
}

}  // namespace

// --- Handle -------------------------------------------------------------------------------------

Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    Handle old(id_);
    id_ = o.id_;
    o.id_ = -1;
  }
  return *this;
}

Handle::~Handle() {
  if (id_ < 0) return;
  try {
    LibraryLock lock;
    if (H5Idec_ref(id_) < 0) H5Eclear2(H5E_DEFAULT);
  } catch (...) {
    // The lock cannot fail on a thread that already made the handle; nothing to report here.
  }
}

// --- Object -------------------------------------------------------------------------------------

bool Object::has_attr(const std::string& name) const {
  return call([&] { return H5Aexists(id(), name.c_str()); }) > 0;
}

Handle Object::open_attr(const std::string& name) const {
  LibraryLock lock;
  Handle attr(call([&] { return H5Aopen(id(), name.c_str(), H5P_DEFAULT); }));
  const Handle type(call([&] { return H5Aget_type(attr.id()); }));
  require_number_type(type.id(), [&] { return "attribute '" + name + "' of " + object_name(id()); });
  return attr;
}

void Object::write_attr(const std::string& name, std::int64_t value) {
  LibraryLock lock;
  const Handle space = scalar_space();
  write_attribute(id(), name, H5T_STD_I64LE, H5T_NATIVE_INT64, space.id(), &value);
}

void Object::write_attr(const std::string& name, double value) {
  LibraryLock lock;
  const Handle space = scalar_space();
  write_attribute(id(), name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space.id(), &value);
}

void Object::write_attr(const std::string& name, std::span<const std::int64_t> values) {
  LibraryLock lock;
  const Handle space = simple_space({values.size()});
  write_attribute(id(), name, H5T_STD_I64LE, H5T_NATIVE_INT64, space.id(), values.data());
}

void Object::write_attr(const std::string& name, std::span<const std::int32_t> values) {
  LibraryLock lock;
  const Handle space = simple_space({values.size()});
  write_attribute(id(), name, H5T_STD_I32LE, H5T_NATIVE_INT32, space.id(), values.data());
}

void Object::write_fixed_string_attr(const std::string& name, std::string_view value, std::size_t width) {
  if (value.size() > width) fail("string error: insufficient capacity for fixed sized string");
  require_ascii(value);
  std::string bytes(width, '\0');
  std::memcpy(bytes.data(), value.data(), value.size());
  LibraryLock lock;
  const Handle type = fixed_string_type(width);
  const Handle space = scalar_space();
  write_attribute(id(), name, type.id(), type.id(), space.id(), bytes.data());
}

std::int64_t Object::read_scalar_i64_attr(const std::string& name) const {
  LibraryLock lock;
  const Handle attr = open_attr(name);
  const Handle space(call([&] { return H5Aget_space(attr.id()); }));
  if (call([&] { return H5Sget_simple_extent_type(space.id()); }) != H5S_SCALAR) {
    fail("ndim mismatch: expected scalar, got " + std::to_string(call([&] { return H5Sget_simple_extent_ndims(space.id()); })));
  }
  std::int64_t value = 0;
  call([&] { return H5Aread(attr.id(), H5T_NATIVE_INT64, &value); });
  return value;
}

std::string Object::read_fixed_string_attr(const std::string& name, std::size_t width) const {
  LibraryLock lock;
  const Handle attr = open_attr(name);
  const Handle space(call([&] { return H5Aget_space(attr.id()); }));
  // One value only: the buffer below holds one string.
  if (call([&] { return H5Sget_simple_extent_npoints(space.id()); }) != 1) {
    fail("ndim mismatch: expected scalar, got " + std::to_string(call([&] { return H5Sget_simple_extent_ndims(space.id()); })));
  }
  const Handle type = fixed_string_type(width);
  std::string text(width, '\0');
  call([&] { return H5Aread(attr.id(), type.id(), text.data()); });
  return text;
}

// --- Dataset ------------------------------------------------------------------------------------

std::vector<std::size_t> Dataset::dims() const {
  LibraryLock lock;
  const Handle space(call([&] { return H5Dget_space(id()); }));
  const int n = call([&] { return H5Sget_simple_extent_ndims(space.id()); });
  std::vector<hsize_t> d(static_cast<std::size_t>(n));
  if (n > 0) call([&] { return H5Sget_simple_extent_dims(space.id(), d.data(), nullptr); });
  return {d.begin(), d.end()};
}

InflationBudget* Dataset::budget() const { return reads_ ? &reads_->budget() : nullptr; }

Storage& Dataset::storage() const {
  LibraryLock lock;
  if (!storage_) storage_ = std::make_shared<Storage>(checked_storage(id()));
  return *storage_;
}

void Dataset::plan_read(std::optional<std::size_t> n) const {
  LibraryLock lock;
  auto& s = storage();
  const std::uint64_t values = n ? std::min<std::uint64_t>(*n, s.count) : s.count;
  require_stored(id(), s, values, reads_.get());
  if (reads_) reads_->budget().plan(saturating_mul(values, s.stored_size));
}

std::size_t Dataset::chunk_values() const {
  LibraryLock lock;
  auto& s = storage();
  return s.chunk.size() == 1 ? static_cast<std::size_t>(s.chunk[0]) : 0;
}

std::vector<std::size_t> Dataset::element_dims() const {
  LibraryLock lock;
  const Handle type(call([&] { return H5Dget_type(id()); }));
  if (call([&] { return H5Tget_class(type.id()); }) != H5T_ARRAY) return {};
  const int n = call([&] { return H5Tget_array_ndims(type.id()); });
  std::vector<hsize_t> d(static_cast<std::size_t>(n));
  if (n > 0) call([&] { return H5Tget_array_dims2(type.id(), d.data()); });
  return {d.begin(), d.end()};
}

template <class T>
Values<T> Dataset::read() const {
  return read_first<T>(std::numeric_limits<std::size_t>::max());
}

template <class T>
Values<T> Dataset::read_first(std::size_t n) const {
  LibraryLock lock;
  const auto m = memory_values<T>(element_dims());
  if (m.per_value == 0) return {};
  auto& s = storage();
  const std::uint64_t wanted = n / m.per_value + (n % m.per_value != 0);
  // The stored values already count every number of an array value, so the product is bounded.
  const std::size_t count = checked_count(id(), s, reads_.get(), saturating_mul(sizeof(T), m.per_value), wanted);
  const std::size_t values = std::min<std::uint64_t>(count, wanted);
  Values<T> out(values * m.per_value);
  if (out.empty()) return out;
  read_values<T>(id(), s, budget(), 0, values, out.data(), m.array.id(), m.per_value);
  if (out.size() <= n) return out;
  Values<T> first(n);
  std::copy(out.begin(), out.begin() + n, first.data());
  return first;
}

std::size_t Dataset::numbers() const {
  LibraryLock lock;
  std::uint64_t per_value = 1;
  for (auto e : element_dims()) per_value = saturating_mul(per_value, e);
  return checked_count(id(), storage(), reads_.get(), saturating_mul(sizeof(std::uint64_t), per_value)) * per_value;
}

template <class T>
Values<T> Dataset::read_1d() const {
  if (const auto n = ndim(); n != 1) fail("ndim mismatch: expected 1, got " + std::to_string(n));
  return read<T>();
}

template <class T>
std::size_t Dataset::count() const {
  if (!element_dims().empty()) fail("a dataset of array values has no plain range");
  LibraryLock lock;
  return checked_count(id(), storage(), reads_.get(), sizeof(T));
}

template <class T>
std::size_t Dataset::count_1d() const {
  if (const auto n = ndim(); n != 1) fail("ndim mismatch: expected 1, got " + std::to_string(n));
  return count<T>();
}

template <class T>
void Dataset::read_into(std::span<T> out) const {
  LibraryLock lock;
  if (!element_dims().empty()) fail("a dataset of array values has no plain range");
  auto& s = storage();
  if (const auto n = checked_count(id(), s, reads_.get(), sizeof(T)); n != out.size()) {
    mesh::stop("dataset " + object_name(id()) + " holds " + std::to_string(n) + " values, not " + std::to_string(out.size()));
  }
  read_values<T>(id(), s, budget(), 0, out.size(), out.data(), -1, 1);
}

template <class T>
void Dataset::read_range(std::size_t first, std::span<T> out) const {
  if (out.empty()) return;
  LibraryLock lock;
  if (!element_dims().empty()) fail("a dataset of array values has no plain range");
  read_values<T>(id(), storage(), budget(), first, out.size(), out.data(), -1, 1);
}

// --- Group --------------------------------------------------------------------------------------

Group Group::create_group(const std::string& name) const {
  return Group(call([&] { return H5Gcreate2(id(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT); }), reads_);
}

Group Group::open_group(const std::string& name) const {
  const hid_t access = group_access();
  return Group(call([&] { return H5Gopen2(id(), name.c_str(), access); }), reads_);
}

namespace {

// The member `name` of `group` opened, when it is an object of this file of the given kind;
// nothing when the group has no such member, when the member leads to no object of this file (a
// link into another file, which is never followed, or a soft link to nowhere) or when it is
// another kind of object. A member that cannot be opened fails.
std::optional<Handle> open_member(hid_t group, const std::string& name, H5I_type_t kind, hid_t access) {
  if (call([&] { return H5Lexists(group, name.c_str(), H5P_DEFAULT); }) == 0) return std::nullopt;
  H5L_info_t link{};
  call([&] { return H5Lget_info(group, name.c_str(), &link, H5P_DEFAULT); });
  if (link.type == H5L_TYPE_SOFT) {
    if (H5Oexists_by_name(group, name.c_str(), access) <= 0) {
      H5Eclear2(H5E_DEFAULT);
      return std::nullopt;
    }
  } else if (link.type != H5L_TYPE_HARD) {
    return std::nullopt;
  }
  Handle object(call([&] { return H5Oopen(group, name.c_str(), access); }));
  if (call([&] { return H5Iget_type(object.id()); }) != kind) return std::nullopt;
  return object;
}

}  // namespace

std::optional<Group> Group::try_open_group(const std::string& name) const {
  LibraryLock lock;
  auto member = open_member(id(), name, H5I_GROUP, group_access());
  if (!member) return std::nullopt;
  return Group(member->release(), reads_);
}

Dataset Group::open_dataset(const std::string& name) const {
  const hid_t access = dataset_access();
  return Dataset(call([&] { return H5Dopen2(id(), name.c_str(), access); }), reads_);
}

std::optional<Dataset> Group::try_open_dataset(const std::string& name) const {
  LibraryLock lock;
  auto member = open_member(id(), name, H5I_DATASET, dataset_access());
  if (!member) return std::nullopt;
  return Dataset(member->release(), reads_);
}

std::vector<std::string> Group::member_names() const {
  struct Names {
    std::vector<std::string> list;
    bool failed = false;
  } names;
  // The info record's type differs between library versions; the callback takes either.
  H5L_iterate_t collect = [](hid_t, const char* name, const auto*, void* data) -> herr_t {
    auto* out = static_cast<Names*>(data);
    try {
      out->list.emplace_back(name);
      return 0;
    } catch (...) {
      out->failed = true;
      return -1;
    }
  };
  call([&] { return H5Literate(id(), H5_INDEX_NAME, H5_ITER_INC, nullptr, collect, &names); });
  if (names.failed) mesh::stop("out of memory while listing a group");
  return std::move(names.list);
}

template <class T>
void Dataset::write_slice(std::size_t first, std::span<const T> values) const {
  if (values.empty()) return;
  LibraryLock lock;
  const Handle file_space(call([&] { return H5Dget_space(id()); }));
  const int rank = call([&] { return H5Sget_simple_extent_ndims(file_space.id()); });
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
  if (rank == 0) mesh::stop("a slice of the scalar dataset " + object_name(id()));
  call([&] { return H5Sget_simple_extent_dims(file_space.id(), dims.data(), nullptr); });
  std::size_t row = 1;
  for (std::size_t k = 1; k < dims.size(); ++k) row *= dims[k];
  const std::size_t rows = row == 0 ? 0 : values.size() / row;
  if (row == 0 || rows * row != values.size() || first > dims[0] || rows > dims[0] - first) {
    mesh::stop("a slice of " + std::to_string(values.size()) + " values at row " + std::to_string(first) +
               " outside the dataset " + object_name(id()));
  }
  std::vector<hsize_t> start(dims.size(), 0), count(dims);
  start[0] = first;
  count[0] = rows;
  call([&] { return H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr); });
  const hsize_t flat = values.size();
  const Handle memory_space(call([&] { return H5Screate_simple(1, &flat, nullptr); }));
  call([&] {
    return H5Dwrite(id(), TypeOf<T>::memory(), memory_space.id(), file_space.id(), H5P_DEFAULT, values.data());
  });
  stop_if_the_disk_failed(id());
}

template <class T>
Dataset Group::create_dataset(const std::string& name, const std::vector<std::size_t>& dims) const {
  LibraryLock lock;
  const Handle space = simple_space(dims);
  return Dataset(call([&] {
    return H5Dcreate2(id(), name.c_str(), TypeOf<T>::file(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  }), reads_);
}

template <class T>
Dataset Group::write_dataset(const std::string& name, std::span<const T> values,
                             const std::vector<std::size_t>& dims) const {
  std::size_t count = 1;
  for (auto d : dims) count *= d;
  if (count != values.size()) {
    mesh::stop("dataset " + name + ": " + std::to_string(values.size()) + " values for " + std::to_string(count) +
               " positions");
  }
  LibraryLock lock;
  auto dataset = create_dataset<T>(name, dims);
  if (!values.empty()) {
    call([&] { return H5Dwrite(dataset.id(), TypeOf<T>::memory(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()); });
    stop_if_the_disk_failed(dataset.id());
  }
  return dataset;
}

Dataset Group::write_byte_rows_dataset(const std::string& name, std::span<const std::int8_t> values,
                                       std::size_t width) const {
  if (width == 0 || values.size() % width != 0) {
    mesh::stop("dataset " + name + ": " + std::to_string(values.size()) + " bytes in rows of " + std::to_string(width));
  }
  LibraryLock lock;
  const hsize_t row[] = {width};
  const Handle file_type(call([&] { return H5Tarray_create2(H5T_STD_I8LE, 1, row); }));
  const Handle memory_type(call([&] { return H5Tarray_create2(H5T_NATIVE_INT8, 1, row); }));
  const Handle space = simple_space({values.size() / width});
  Dataset dataset(call([&] {
    return H5Dcreate2(id(), name.c_str(), file_type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  }), reads_);
  if (!values.empty()) {
    call([&] { return H5Dwrite(dataset.id(), memory_type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()); });
    stop_if_the_disk_failed(dataset.id());
  }
  return dataset;
}

#define VELKRAN_HDF5_VALUE_TYPE(T)                                                                        \
  template Values<T> Dataset::read<T>() const;                                                            \
  template Values<T> Dataset::read_first<T>(std::size_t) const;                                           \
  template Values<T> Dataset::read_1d<T>() const;                                                         \
  template std::size_t Dataset::count<T>() const;                                                         \
  template std::size_t Dataset::count_1d<T>() const;                                                      \
  template void Dataset::read_into<T>(std::span<T>) const;                                                \
  template void Dataset::read_range<T>(std::size_t, std::span<T>) const;                                  \
  template void Dataset::write_slice<T>(std::size_t, std::span<const T>) const;                           \
  template Dataset Group::create_dataset<T>(const std::string&, const std::vector<std::size_t>&) const;   \
  template Dataset Group::write_dataset<T>(const std::string&, std::span<const T>,                        \
                                           const std::vector<std::size_t>&) const;
VELKRAN_HDF5_VALUE_TYPE(std::int8_t)
VELKRAN_HDF5_VALUE_TYPE(std::uint8_t)
VELKRAN_HDF5_VALUE_TYPE(std::int32_t)
VELKRAN_HDF5_VALUE_TYPE(std::int64_t)
VELKRAN_HDF5_VALUE_TYPE(std::uint64_t)
VELKRAN_HDF5_VALUE_TYPE(float)
VELKRAN_HDF5_VALUE_TYPE(double)
#undef VELKRAN_HDF5_VALUE_TYPE

// --- File ---------------------------------------------------------------------------------------

void require_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) fail("null byte in string: " + mesh::string_literal(path));
}

namespace {

// File access through the library's memory driver.
Handle memory_access() {
  Handle fapl(call([] { return H5Pcreate(H5P_FILE_ACCESS); }));
  call([&] { return H5Pset_fapl_core(fapl.id(), kMemoryFileIncrement, false); });
  return fapl;
}

// A name of its own for each file made here, which no file on the disk can have (nothing lies
// below /dev/null): creating a file in memory, the library first tries to open an existing file of
// the name it is given (reading it whole into memory), and it takes an open file of the same name
// for the same file. The descriptor driver never opens its name at all.
std::string unique_file_name() {
  static std::atomic<std::uint64_t> next{0};
  return "/dev/null/velkran-" + std::to_string(next++);
}

// Keeps the library's cache of a file's metadata from growing past its initial size (2 MiB of
// metadata as stored; it may still shrink as the library ages entries out) for a file opened with
// the access settings `fapl`. The library grows that cache when
// too few of its lookups hit, up to 32 MiB as stored, and keeps what it holds in memory at many
// times that size (a node of a chunk index of 2 KiB takes some 18 KiB): a read that walks a
// dataset's chunk index, counting its stored chunks, before reading the chunks through the same
// index would double its cache and take 20 MiB more than the read alone. Reads go through an
// index in order, so the initial size serves them as well.
void hold_metadata_cache(hid_t fapl) {
  H5AC_cache_config_t config{};
  config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
  call([&] { return H5Pget_mdc_config(fapl, &config); });
  config.incr_mode = H5C_incr__off;
  config.flash_incr_mode = H5C_flash_incr__off;
  call([&] { return H5Pset_mdc_config(fapl, &config); });
}

}  // namespace

File::File(std::int64_t id) : Group(id, std::make_shared<FileReads>()) {}

File File::create() {
  LibraryLock lock;
  const Handle fapl = memory_access();
  // Closing the file closes whatever of it is still open, as for a file on a descriptor.
  call([&] { return H5Pset_fclose_degree(fapl.id(), H5F_CLOSE_STRONG); });
  const auto name = unique_file_name();
  return File(call([&] { return H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id()); }));
}

File File::create_in(int fd, std::shared_ptr<DescriptorWrites> writes) {
  LibraryLock lock;
  const Handle fapl = descriptor_access(fd, std::move(writes));
  const auto name = unique_file_name();
  return File(call([&] { return H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id()); }));
}

File File::open(const std::string& path) {
  require_path(path);
  LibraryLock lock;
  const Handle fapl = read_access();
  hold_metadata_cache(fapl.id());
  if (const auto* files = MemoryFiles::current()) {
    const auto* image = files->find(path);
    if (!image) fail("no memory file " + mesh::string_literal(path));
    const int fd = image_descriptor(*image);
    if (fd < 0) fail("no room for the memory file " + mesh::string_literal(path) + ": " + OsError::from_errno(errno).text());
    // The driver opens a descriptor of its own on the file.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    const hid_t id = H5Fopen(name.c_str(), H5F_ACC_RDONLY, fapl.id());
    ::close(fd);
    if (id < 0) fail_from_stack();
    return File(id);
  }
  return File(call([&] { return H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.id()); }));
}

std::string File::image() {
  LibraryLock lock;
  call([&] { return H5Fflush(id(), H5F_SCOPE_LOCAL); });
  std::string bytes(static_cast<std::size_t>(call([&] { return H5Fget_file_image(id(), nullptr, 0); })), '\0');
  call([&] { return H5Fget_file_image(id(), bytes.data(), bytes.size()); });
  return bytes;
}

void File::close() {
  if (id() < 0) return;
  LibraryLock lock;
  // The identifier is given up whatever the result: the library is never asked twice.
  const hid_t file = h_.release();
  call([&] { return H5Fclose(file); });
}

}  // namespace velkran::io::hdf5
