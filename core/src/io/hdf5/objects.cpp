#include "io/hdf5/objects.h"

#include <hdf5.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

#include "io/hdf5/descriptor_driver.h"
#include "io/hdf5/inflation_budget.h"
#include "io/hdf5/library.h"
#include "io/hdf5/memory_files.h"
#include "io/hdf5/read_driver.h"
#include "io/saturating.h"
#include "mesh/debug_text.h"
#include "mesh/stop.h"

namespace velkran::io::hdf5 {

namespace {

// The largest expansion of compressed data we accept: the deflate format's limit.
constexpr std::uint64_t kMaxFilterExpansion = 1032;
// The largest chunk read for a dataset whose values are smaller than its chunks: the library
// reads and decompresses every chunk whole, so one huge chunk would cost its whole size however
// few values it holds.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{64} << 20;
// The widest stored number read: a 16-byte float (quadruple or x87 extended precision).
constexpr std::size_t kMaxNumberBytes = 16;
// The widest exponent field of a stored float read: quadruple precision's. The library converts
// a float to an integer in a scratch buffer of 2^e bits for an exponent field of e bits, which it
// shifts whole for every value and into which it copies the mantissa unchecked.
constexpr std::size_t kMaxExponentBits = 15;
// The most chunks one library call reads. The library keeps bookkeeping of several kilobytes for
// every chunk a call touches (the chunk's part of the selection, in the file and in memory), so one
// call over a million chunks of one value each would take gigabytes for megabytes of values.
constexpr std::uint64_t kChunksPerCall = 1024;
// The values a dataset may declare beyond those its storage holds, in bytes. The library reads
// values never stored (chunks never written, storage never allocated) as the fill value, which
// costs the file nothing: a file of a few kilobytes could declare gigabytes. Writers store every
// value they declare; a dataset created and never written, a few fill values, still reads.
constexpr std::uint64_t kUnstoredBytes = std::uint64_t{64} << 10;
// A file built in memory grows by this many bytes at a time.
constexpr std::size_t kMemoryFileIncrement = std::size_t{64} << 10;

template <class T>
struct TypeOf;
template <>
struct TypeOf<std::int8_t> {
  static hid_t memory() { return H5T_NATIVE_INT8; }
  static hid_t file() { return H5T_STD_I8LE; }
};
template <>
struct TypeOf<std::uint8_t> {
  static hid_t memory() { return H5T_NATIVE_UINT8; }
  static hid_t file() { return H5T_STD_U8LE; }
};
template <>
struct TypeOf<std::int32_t> {
  static hid_t memory() { return H5T_NATIVE_INT32; }
  static hid_t file() { return H5T_STD_I32LE; }
};
template <>
struct TypeOf<std::int64_t> {
  static hid_t memory() { return H5T_NATIVE_INT64; }
  static hid_t file() { return H5T_STD_I64LE; }
};
template <>
struct TypeOf<std::uint64_t> {
  static hid_t memory() { return H5T_NATIVE_UINT64; }
  static hid_t file() { return H5T_STD_U64LE; }
};
template <>
struct TypeOf<float> {
  static hid_t memory() { return H5T_NATIVE_FLOAT; }
  static hid_t file() { return H5T_IEEE_F32LE; }
};
template <>
struct TypeOf<double> {
  static hid_t memory() { return H5T_NATIVE_DOUBLE; }
  static hid_t file() { return H5T_IEEE_F64LE; }
};

// 64-bit integers stored with the other signedness are read as stored and converted here, as the
// library would convert them (out-of-range values clipped), without its conversion buffers.
template <class T>
struct OtherSign {
  using type = void;
};
template <>
struct OtherSign<std::int64_t> {
  using type = std::uint64_t;
};
template <>
struct OtherSign<std::uint64_t> {
  using type = std::int64_t;
};

template <class T>
bool stored_with_other_sign(hid_t dataset) {
  const Handle type(call([&] { return H5Dget_type(dataset); }));
  return H5Tequal(type.id(), TypeOf<typename OtherSign<T>::type>::memory()) > 0;
}

template <class T>
void clip_from_other_sign(std::span<T> values) {
  for (auto& v : values) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      // Read as unsigned: values above the signed range become its largest value.
      if (v < 0) v = std::numeric_limits<std::int64_t>::max();
    } else {
      // Read as signed: negative values become 0.
      if (static_cast<std::int64_t>(v) < 0) v = 0;
    }
  }
}

// Whether a read may leave values of `out` as they were: the library writes nothing for values
// the file never stored (storage not yet allocated, missing chunks) when the dataset, of creation
// properties `plist`, has no fill value to give or is never to be filled. Such values read as
// zeros, the library's default fill.
bool may_skip_values(hid_t plist) {
  H5D_fill_time_t time{};
  call([&] { return H5Pget_fill_time(plist, &time); });
  H5D_fill_value_t fill{};
  call([&] { return H5Pfill_value_defined(plist, &fill); });
  return time == H5D_FILL_TIME_NEVER || fill == H5D_FILL_VALUE_UNDEFINED;
}

template <class T>
void zero_if_skipped(hid_t plist, std::span<T> out) {
  if (may_skip_values(plist)) std::fill(out.begin(), out.end(), T{});
}

// The path of an object inside its file, for messages.
std::string object_name(hid_t id) {
  const ssize_t n = H5Iget_name(id, nullptr, 0);
  if (n <= 0) return "?";
  std::string name(static_cast<std::size_t>(n) + 1, '\0');
  H5Iget_name(id, name.data(), name.size());
  name.resize(static_cast<std::size_t>(n));
  return name;
}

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

// Why numbers stored in `type` cannot be converted by the library within their own bytes, or
// nothing when they can. The library trusts the bit layout a file declares (HDF5 1.10 checks
// none of it): a precision past the end of the number, or a float field past its precision,
// makes a conversion read and write outside its buffers. Arrays and enumerations are judged by
// their numbers; no other kind converts to numbers.
std::optional<std::string> number_type_fault(hid_t type) {
  const H5T_class_t kind = call([&] { return H5Tget_class(type); });
  if (kind == H5T_ARRAY || kind == H5T_ENUM) {
    const Handle base(call([&] { return H5Tget_super(type); }));
    return number_type_fault(base.id());
  }
  if (kind != H5T_INTEGER && kind != H5T_FLOAT) return std::nullopt;
  const std::size_t size = H5Tget_size(type);
  const auto offset = static_cast<std::size_t>(call([&] { return H5Tget_offset(type); }));
  const std::size_t precision = H5Tget_precision(type);
  bool sound = size >= 1 && size <= kMaxNumberBytes && precision >= 1 && offset + precision <= 8 * size;
  std::size_t sign = 0, exponent_at = 0, exponent = 0, mantissa_at = 0, mantissa = 0;
  if (kind == H5T_FLOAT) {
    call([&] { return H5Tget_fields(type, &sign, &exponent_at, &exponent, &mantissa_at, &mantissa); });
    // Field positions count from the number's first bit and stay within its precision. The
    // exponent's range must pass the mantissa's width, as in every float format, since the
    // library's conversion to integers sizes its mantissa buffer by that range.
    sound = sound && sign < precision && exponent >= 1 && exponent_at + exponent <= precision && mantissa >= 1 &&
            mantissa_at + mantissa <= precision && exponent <= kMaxExponentBits && mantissa < (std::size_t{1} << exponent);
  }
  if (sound) return std::nullopt;
  std::string text = std::string(kind == H5T_INTEGER ? "integer" : "float") + " of " + std::to_string(size) +
                     (size == 1 ? " byte, " : " bytes, ") + std::to_string(precision) + " bits at bit " +
                     std::to_string(offset);
  if (kind == H5T_FLOAT) {
    text += ", sign at bit " + std::to_string(sign) + ", exponent of " + std::to_string(exponent) + " bits at bit " +
            std::to_string(exponent_at) + ", mantissa of " + std::to_string(mantissa) + " bits at bit " +
            std::to_string(mantissa_at);
  }
  return text;
}

// Refuses to read an attribute or dataset, named by `what()`, whose numbers' type the library
// cannot convert safely: every read through a stored type checks it first.
template <class Name>
void require_number_type(hid_t type, Name&& what) {
  if (auto fault = number_type_fault(type)) fail_malformed(what() + " stores numbers of a type that cannot be read: " + *fault);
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

namespace {

// How a dataset stores its values, checked before anything is read: a dataset whose values live
// in other files (external storage, virtual datasets) is never read, since the file would choose
// what the reader opens; nor is one whose chunks are larger than both its values and
// kMaxChunkBytes, or do not fit its dimensions.
struct Storage {
  Handle plist;             // the dataset's creation properties
  std::uint64_t count;      // the number of values
  std::size_t stored_size;  // the bytes of one stored value
  std::vector<std::uint64_t> extent;  // of each dimension; empty for a scalar
  // Of a dataset stored in chunks: the chunk of each dimension and a chunk's bytes; empty and 0
  // for any other.
  std::vector<std::uint64_t> chunk;
  std::uint64_t chunk_bytes = 0;
};

Storage checked_storage(hid_t dataset) {
  Storage s{Handle(call([&] { return H5Dget_create_plist(dataset); })), 0, 0, {}, {}, 0};
  const auto layout = call([&] { return H5Pget_layout(s.plist.id()); });
  if (layout == H5D_VIRTUAL || call([&] { return H5Pget_external_count(s.plist.id()); }) > 0) {
    fail_malformed("dataset " + object_name(dataset) + " keeps its values outside the file");
  }
  const Handle space(call([&] { return H5Dget_space(dataset); }));
  s.count = static_cast<std::uint64_t>(call([&] { return H5Sget_simple_extent_npoints(space.id()); }));
  const Handle type(call([&] { return H5Dget_type(dataset); }));
  require_number_type(type.id(), [&] { return "dataset " + object_name(dataset); });
  s.stored_size = H5Tget_size(type.id());  // 0 is the library's failure value
  if (s.stored_size == 0) fail_from_stack();
  hsize_t extent[H5S_MAX_RANK] = {};
  const int n = call([&] { return H5Sget_simple_extent_dims(space.id(), extent, nullptr); });
  s.extent.assign(extent, extent + n);
  if (layout == H5D_CHUNKED) {
    hsize_t dims[H5S_MAX_RANK];
    const int rank = call([&] { return H5Pget_chunk(s.plist.id(), H5S_MAX_RANK, dims); });
    std::uint64_t chunk = s.stored_size;
    for (int i = 0; i < rank; ++i) chunk = saturating_mul(chunk, dims[i]);
    const std::uint64_t own = saturating_mul(s.count, s.stored_size);
    if (chunk > own && chunk > kMaxChunkBytes) {
      fail_malformed("dataset " + object_name(dataset) + " is stored in chunks of " + std::to_string(chunk) +
                     " bytes, more than its " + std::to_string(own) + " bytes of values");
    }
    if (rank != n || std::find(dims, dims + rank, hsize_t{0}) != dims + rank) {
      fail_malformed("dataset " + object_name(dataset) + " has chunks that do not fit its " + std::to_string(n) +
                     " dimensions");
    }
    s.chunk.assign(dims, dims + rank);
    s.chunk_bytes = chunk;
  }
  return s;
}

// A box of a dataset: from `start`, `count` positions in each dimension.
struct Box {
  std::vector<hsize_t> start, count;
};

// Calls box(b, at) for boxes that together hold the values [first, first + n) of a dataset of
// `extent` (at least one dimension) in row-major order: the values of each box follow each other
// in that order, `at` being the position of its first from `first`. A range of whole rows is one
// box; one that starts or ends inside a row takes a box more for each partial row it crosses.
template <class F>
void for_each_box(const std::vector<std::uint64_t>& extent, std::uint64_t first, std::uint64_t n, F&& box) {
  const std::size_t rank = extent.size();
  // The values of one position of each dimension.
  std::vector<std::uint64_t> stride(rank, 1);
  for (std::size_t k = rank - 1; k > 0; --k) stride[k - 1] = stride[k] * extent[k];
  Box b{std::vector<hsize_t>(rank, 0), std::vector<hsize_t>(extent.begin(), extent.end())};
  // The values [a, e) below the positions `b` holds in the dimensions before k, the first of them
  // at `at` (dimension rank - 1 has a stride of 1, so it never goes below).
  const auto range = [&](const auto& self, std::size_t k, std::uint64_t a, std::uint64_t e, std::uint64_t at) -> void {
    const std::uint64_t s = stride[k];
    const auto part = [&](std::uint64_t i, std::uint64_t from, std::uint64_t to) {
      b.start[k] = i;
      b.count[k] = 1;
      self(self, k + 1, from, to, at);
      at += to - from;
    };
    if (a % s != 0) {
      const std::uint64_t i = a / s, end = std::min(e, (i + 1) * s);
      part(i, a - i * s, end - i * s);
      a = end;
    }
    if (a < e && e / s > a / s) {
      b.start[k] = a / s;
      b.count[k] = e / s - a / s;
      for (std::size_t j = k + 1; j < rank; ++j) {
        b.start[j] = 0;
        b.count[j] = extent[j];
      }
      box(b, at);
      at += e / s * s - a;
      a = e / s * s;
    }
    if (a < e) part(a / s, 0, e - a);
  };
  if (n != 0) range(range, 0, first, first + n, 0);
}

// The number of chunks of `chunk` that a box touches.
std::uint64_t chunks_touched(const Box& box, const std::vector<std::uint64_t>& chunk) {
  std::uint64_t n = 1;
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    n = saturating_mul(n, (box.start[k] + box.count[k] - 1) / chunk[k] - box.start[k] / chunk[k] + 1);
  }
  return n;
}

// Calls tile(t) for boxes that together make `box`, each touching at most kChunksPerCall chunks
// of `chunk`; the box itself when the dataset is not stored in chunks (`chunk` empty). Tiles
// follow the chunks' edges and take whole rows of chunks in the last dimensions first, so each
// chunk is read by one tile, and a tile's values lie together in the box as far as they can.
template <class F>
void for_each_tile(const Box& box, const std::vector<std::uint64_t>& chunk, F&& tile) {
  if (chunk.empty()) {
    tile(box);
    return;
  }
  const std::size_t rank = box.start.size();
  // Per dimension: the first chunk touched, the chunks touched, those of one tile, the tiles.
  std::vector<std::uint64_t> first(rank), touched(rank), per_tile(rank), tiles(rank);
  std::uint64_t room = kChunksPerCall;
  for (std::size_t k = rank; k-- > 0;) {
    first[k] = box.start[k] / chunk[k];
    touched[k] = (box.start[k] + box.count[k] - 1) / chunk[k] - first[k] + 1;
    per_tile[k] = std::min(touched[k], room);
    room /= per_tile[k];
    tiles[k] = (touched[k] + per_tile[k] - 1) / per_tile[k];
  }
  Box t = box;
  std::vector<std::uint64_t> at(rank, 0);  // the tile, counted in tiles from the box's start
  while (true) {
    for (std::size_t k = 0; k < rank; ++k) {
      const std::uint64_t from = (first[k] + at[k] * per_tile[k]) * chunk[k];
      const std::uint64_t to = (first[k] + std::min(touched[k], (at[k] + 1) * per_tile[k])) * chunk[k];
      t.start[k] = std::max<std::uint64_t>(box.start[k], from);
      t.count[k] = std::min<std::uint64_t>(box.start[k] + box.count[k], to) - t.start[k];
    }
    tile(t);
    std::size_t k = rank;
    while (k > 0 && ++at[k - 1] == tiles[k - 1]) at[--k] = 0;
    if (k == 0) return;
  }
}

// A filter of a dataset's pipeline that the library in use cannot apply: neither built in nor
// registered, nor found among its plugins.
struct MissingFilter {
  H5Z_filter_t id;
  std::string name;  // as the file's pipeline names it; may be empty
  bool optional;     // its writer may have left it out of chunks it did not shrink
};

std::optional<MissingFilter> missing_filter(hid_t plist) {
  const int n = call([&] { return H5Pget_nfilters(plist); });
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0, config = 0;
    std::size_t values = 0;
    char name[256] = {};
    const H5Z_filter_t id = call([&] {
      return H5Pget_filter2(plist, static_cast<unsigned>(i), &flags, &values, nullptr, sizeof name, name, &config);
    });
    // The library looks among its plugins for a filter it does not have; a plugin directory it
    // cannot open fails that search, which only says the filter is not there.
    if (H5Zfilter_avail(id) > 0) continue;
    H5Eclear2(H5E_DEFAULT);
    return MissingFilter{id, std::string(name, ::strnlen(name, sizeof name)), (flags & H5Z_FLAG_OPTIONAL) != 0};
  }
  return std::nullopt;
}

[[noreturn]] void fail_missing_filter(hid_t dataset, const MissingFilter& f) {
  const auto number = std::to_string(f.id);
  fail("dataset " + object_name(dataset) + " is stored through the filter " +
       (f.name.empty() ? number : f.name + " (" + number + ")") + ", which the HDF5 library in use does not provide");
}

// Runs `read` of `dataset`, of creation properties `plist`. A filter the library lacks that is
// optional may be left out of every chunk (a writer skips it where it does not shrink the chunk),
// so only a failed read tells: its failure is then the filter's. A filter the library has that
// fails on a chunk says the chunk holds something else than that filter made: the file is damaged
// there.
template <class Read>
void read_naming_missing_filter(hid_t dataset, hid_t plist, Read&& read) {
  try {
    read();
  } catch (const Failure& f) {
    if (!is_library_failure(f)) throw;
    if (const auto missing = missing_filter(plist)) fail_missing_filter(dataset, *missing);
    if (f.filter_failed) {
      fail_malformed("dataset " + object_name(dataset) + " holds chunks that its filters cannot decode (" +
                     std::get<VelkranIOError::Hdf>(f.error.value).error.message + ")");
    }
    throw;
  }
}

// The memory type of a dataset's values read as T: T itself, or a fixed array of T when each
// value is one (`per_value` numbers).
template <class T>
struct MemoryValues {
  Handle array;
  std::uint64_t per_value = 1;
};

template <class T>
MemoryValues<T> memory_values(const std::vector<std::size_t>& inner) {
  MemoryValues<T> m;
  if (inner.empty()) return m;
  const std::vector<hsize_t> d(inner.begin(), inner.end());
  for (auto e : inner) m.per_value = saturating_mul(m.per_value, e);
  m.array = Handle(call([&] {
    return H5Tarray_create2(TypeOf<T>::memory(), static_cast<unsigned>(d.size()), d.data());
  }));
  return m;
}

// The most values that the storage of `dataset`, stored as `s`, holds: of one stored in chunks,
// those of its stored chunks, each taken whole; of any other, those its allocated storage holds
// (none when the storage was never allocated). The library counts the stored chunks by walking
// its index of them, which holds no more entries than the file has room for.
std::uint64_t stored_values(hid_t dataset, const Storage& s) {
  if (s.chunk_bytes == 0) return H5Dget_storage_size(dataset) / s.stored_size;
  const Handle space(call([&] { return H5Dget_space(dataset); }));
  hsize_t chunks = 0;
  call([&] { return H5Dget_num_chunks(dataset, space.id(), &chunks); });
  return saturating_mul(chunks, s.chunk_bytes / s.stored_size);
}

// Refuses a read of the first `taken` values of `dataset`, stored as `s`, when more than
// kUnstoredBytes of them lie beyond what its storage holds: they would all be fill values, that
// the file declares without storing. Checked before any value is read, and cheap for a dataset of
// few values, which never walks its chunks.
void require_stored(hid_t dataset, const Storage& s, std::uint64_t taken) {
  const std::uint64_t values = std::min(taken, s.count);
  if (saturating_mul(values, s.stored_size) <= kUnstoredBytes) return;
  const std::uint64_t stored = stored_values(dataset, s);
  if (values <= stored || saturating_mul(values - stored, s.stored_size) <= kUnstoredBytes) return;
  std::string holds = "its storage holds " + std::to_string(stored);
  if (s.chunk_bytes != 0) {
    const std::uint64_t chunks = stored / (s.chunk_bytes / s.stored_size);
    holds = "its " + std::to_string(chunks) + (chunks == 1 ? " stored chunk holds at most " : " stored chunks hold at most ") +
            std::to_string(stored);
  }
  fail_malformed("dataset " + object_name(dataset) + " declares " + std::to_string(s.count) + " values, but " + holds +
                 (values == s.count ? "" : " of the " + std::to_string(values) + " read"));
}

// The number of values of `dataset`, stored as `s`, checked against its file for values of
// `memory_size` bytes in memory, and the first `taken` of them (all by default) against what its
// storage holds (`require_stored`).
std::size_t checked_count(hid_t dataset, const Storage& s, std::size_t memory_size,
                          std::uint64_t taken = std::numeric_limits<std::uint64_t>::max()) {
  const bool filtered = call([&] { return H5Pget_nfilters(s.plist.id()); }) > 0;
  const Handle file(call([&] { return H5Iget_file_id(dataset); }));
  hsize_t file_size = 0;
  call([&] { return H5Fget_filesize(file.id(), &file_size); });
  const std::uint64_t limit = saturating_mul(file_size, filtered ? kMaxFilterExpansion : 1);
  if (saturating_mul(s.count, s.stored_size) > limit) {
    fail_malformed("dataset " + object_name(dataset) + " declares " + std::to_string(s.count) + " values of " +
                   std::to_string(s.stored_size) + " bytes, more than its file of " + std::to_string(file_size) +
                   " bytes holds");
  }
  if (saturating_mul(s.count, memory_size) > std::numeric_limits<std::size_t>::max() / 2) {
    fail_malformed("dataset " + object_name(dataset) + " is too large to read");
  }
  require_stored(dataset, s, taken);
  return static_cast<std::size_t>(s.count);
}

// Reads `count` values of `dataset`, stored as `s`, from `first` on (in row-major order; each a
// number, or a fixed array of `per_value` numbers) into `out` as T, `array_type` being the memory
// type of such an array (negative for plain numbers). Refuses a range outside the dataset and a
// dataset stored through a filter the library lacks, naming it, and charges the read to the file's
// `budget` (when it has one), refused when it would go past it.
template <class T>
void read_values(hid_t dataset, const Storage& s, InflationBudget* budget, std::size_t first, std::size_t count,
                 T* out, hid_t array_type, std::size_t per_value) {
  if (first > s.count || count > s.count - first) fail("range outside the dataset " + object_name(dataset));
  if (count == 0) return;
  if (const auto missing = missing_filter(s.plist.id()); missing && !missing->optional) {
    fail_missing_filter(dataset, *missing);
  }
  struct Placed {
    Box box;
    std::uint64_t at;
  };
  std::vector<Placed> boxes;
  if (!s.extent.empty()) for_each_box(s.extent, first, count, [&](const Box& b, std::uint64_t at) { boxes.push_back({b, at}); });
  // Each box is read in tiles of whole chunks: every chunk it touches is inflated once.
  std::uint64_t chunks = 0;
  if (s.chunk_bytes != 0) {
    for (const auto& p : boxes) chunks = saturating_add(chunks, chunks_touched(p.box, s.chunk));
  }
  if (budget) budget->charge(object_name(dataset), chunks, s.chunk_bytes, saturating_mul(count, s.stored_size));

  const std::span<T> all(out, count * per_value);
  zero_if_skipped(s.plist.id(), all);
  hid_t memory = array_type >= 0 ? array_type : TypeOf<T>::memory();
  bool other_sign = false;
  if constexpr (!std::is_void_v<typename OtherSign<T>::type>) {
    if (array_type < 0 && stored_with_other_sign<T>(dataset)) {
      other_sign = true;
      memory = TypeOf<typename OtherSign<T>::type>::memory();
    }
  }
  read_naming_missing_filter(dataset, s.plist.id(), [&] {
    if (first == 0 && count == s.count && chunks <= kChunksPerCall) {
      call([&] { return H5Dread(dataset, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, out); });
      return;
    }
    const Handle file_space(call([&] { return H5Dget_space(dataset); }));
    for (const auto& placed : boxes) {
      // Named, not bound: lambdas of older compilers cannot capture structured bindings.
      const Box& box = placed.box;
      const std::uint64_t at = placed.at;
      const Handle memory_space(call([&] {
        return H5Screate_simple(static_cast<int>(box.count.size()), box.count.data(), nullptr);
      }));
      std::vector<hsize_t> offset(box.count.size());
      for_each_tile(box, s.chunk, [&](const Box& t) {
        call([&] {
          return H5Sselect_hyperslab(file_space.id(), H5S_SELECT_SET, t.start.data(), nullptr, t.count.data(), nullptr);
        });
        if (t.count != box.count) {
          for (std::size_t k = 0; k < offset.size(); ++k) offset[k] = t.start[k] - box.start[k];
          call([&] {
            return H5Sselect_hyperslab(memory_space.id(), H5S_SELECT_SET, offset.data(), nullptr, t.count.data(), nullptr);
          });
        }
        call([&] { return H5Dread(dataset, memory, memory_space.id(), file_space.id(), H5P_DEFAULT, out + at * per_value); });
      });
    }
  });
  if constexpr (!std::is_void_v<typename OtherSign<T>::type>) {
    if (other_sign) clip_from_other_sign(all);
  }
}

}  // namespace

void Dataset::plan_read(std::optional<std::size_t> n) const {
  LibraryLock lock;
  const auto s = checked_storage(id());
  const std::uint64_t values = n ? std::min<std::uint64_t>(*n, s.count) : s.count;
  require_stored(id(), s, values);
  if (budget_) budget_->plan(saturating_mul(values, s.stored_size));
}

std::size_t Dataset::chunk_values() const {
  LibraryLock lock;
  const auto s = checked_storage(id());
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
  const auto s = checked_storage(id());
  const std::uint64_t wanted = n / m.per_value + (n % m.per_value != 0);
  // The stored values already count every number of an array value, so the product is bounded.
  const std::size_t count = checked_count(id(), s, saturating_mul(sizeof(T), m.per_value), wanted);
  const std::size_t values = std::min<std::uint64_t>(count, wanted);
  Values<T> out(values * m.per_value);
  if (out.empty()) return out;
  read_values<T>(id(), s, budget_.get(), 0, values, out.data(), m.array.id(), m.per_value);
  if (out.size() <= n) return out;
  Values<T> first(n);
  std::copy(out.begin(), out.begin() + n, first.data());
  return first;
}

std::size_t Dataset::numbers() const {
  LibraryLock lock;
  std::uint64_t per_value = 1;
  for (auto e : element_dims()) per_value = saturating_mul(per_value, e);
  return checked_count(id(), checked_storage(id()), saturating_mul(sizeof(std::uint64_t), per_value)) * per_value;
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
  return checked_count(id(), checked_storage(id()), sizeof(T));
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
  const auto s = checked_storage(id());
  if (const auto n = checked_count(id(), s, sizeof(T)); n != out.size()) {
    mesh::stop("dataset " + object_name(id()) + " holds " + std::to_string(n) + " values, not " + std::to_string(out.size()));
  }
  read_values<T>(id(), s, budget_.get(), 0, out.size(), out.data(), -1, 1);
}

template <class T>
void Dataset::read_range(std::size_t first, std::span<T> out) const {
  if (out.empty()) return;
  LibraryLock lock;
  if (!element_dims().empty()) fail("a dataset of array values has no plain range");
  read_values<T>(id(), checked_storage(id()), budget_.get(), first, out.size(), out.data(), -1, 1);
}

// --- Group --------------------------------------------------------------------------------------

Group Group::create_group(const std::string& name) const {
  return Group(call([&] { return H5Gcreate2(id(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT); }), budget_);
}

Group Group::open_group(const std::string& name) const {
  const hid_t access = group_access();
  return Group(call([&] { return H5Gopen2(id(), name.c_str(), access); }), budget_);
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
  return Group(member->release(), budget_);
}

Dataset Group::open_dataset(const std::string& name) const {
  const hid_t access = dataset_access();
  return Dataset(call([&] { return H5Dopen2(id(), name.c_str(), access); }), budget_);
}

std::optional<Dataset> Group::try_open_dataset(const std::string& name) const {
  LibraryLock lock;
  auto member = open_member(id(), name, H5I_DATASET, dataset_access());
  if (!member) return std::nullopt;
  return Dataset(member->release(), budget_);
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
  }), budget_);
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
  }), budget_);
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

// File access through the library's memory driver, starting from `image` when there is one.
Handle memory_access(std::string_view image = {}) {
  Handle fapl(call([] { return H5Pcreate(H5P_FILE_ACCESS); }));
  call([&] { return H5Pset_fapl_core(fapl.id(), kMemoryFileIncrement, false); });
  if (!image.empty()) {
    // The library copies the image; it never writes through this pointer.
    call([&] { return H5Pset_file_image(fapl.id(), const_cast<char*>(image.data()), image.size()); });
  }
  return fapl;
}

// A name of its own for each file made here or opened from memory, which no file on the disk can
// have (nothing lies below /dev/null): creating a file in memory, the library first tries to open
// an existing file of the name it is given (reading it whole into memory); opening an image, it
// refuses a name that an existing file has; and it takes an open file of the same name for the
// same file. The descriptor driver never opens its name at all.
std::string unique_file_name() {
  static std::atomic<std::uint64_t> next{0};
  return "/dev/null/velkran-" + std::to_string(next++);
}

}  // namespace

File::File(std::int64_t id) : Group(id, std::make_shared<InflationBudget>()) {}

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
  if (const auto* files = MemoryFiles::current()) {
    const auto* image = files->find(path);
    if (!image) fail("no memory file " + mesh::string_literal(path));
    const Handle fapl = memory_access(*image);
    const auto name = unique_file_name();
    return File(call([&] { return H5Fopen(name.c_str(), H5F_ACC_RDONLY, fapl.id()); }));
  }
  const Handle fapl = read_access();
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
