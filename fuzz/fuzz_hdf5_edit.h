// What the fuzz targets of the HDF5 formats share: the input read as a stream of choices, and
// edits of a sound file made through the HDF5 library (datasets replaced by others of any type,
// shape and content, attributes set, objects removed, copied or added under the format's own
// names), so the files stay valid HDF5: the targets exercise our reading of what a file may
// hold, not the library's own parsing of damaged bytes. Every file lives in memory: the sound
// files are written once, each input edits a copy of one, and the formats read and write
// through memory files (io/hdf5/memory_files.h).
#pragma once

#include <hdf5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/error.h"
#include "io/hdf5/memory_files.h"

namespace velkran::fuzz {

// Once per process: the library prints no error stack for the edits' failures, and its free
// lists keep all they are given back, so the large blocks that every open file needs are reused
// rather than allocated, cleared page by page and returned again for each file.
inline void set_up_library() {
  static const bool done =
      H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0 && H5set_free_list_limits(-1, -1, -1, -1, -1, -1) >= 0;
  (void)done;
}

// The input as a whole file, damaged anywhere the fuzzer likes: chunks stored in part, streams
// cut short, indexes that lie, which no edit through the library makes.
inline std::string whole_file(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input, read from the front; zeros once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // Mostly small integers around the valid range of node numbers and positions.
  std::int64_t integer() {
    const auto b = byte();
    if (b < 224) return static_cast<std::int64_t>(b % 16) - 2;
    return static_cast<std::int64_t>(u64());
  }
  double real() {
    const auto b = byte();
    if (b < 192) return static_cast<double>(b % 16) * 0.5 - 1;
    const auto bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  const char* pick(std::span<const char* const> names) { return names[byte() % names.size()]; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// The words a format's edits use: member names to create, attribute names to set, and texts for
// string attributes (none: attributes are numbers only).
struct Vocabulary {
  std::span<const char* const> names;
  std::span<const char* const> attrs;
  std::span<const char* const> texts = {};
};

// An object of the file by path ("." is the root).
struct Object {
  std::string path;
  bool group;
};

inline herr_t collect_object(hid_t, const char* name, const H5O_info_t* info, void* data) {
  static_cast<std::vector<Object>*>(data)->push_back({name, info->type == H5O_TYPE_GROUP});
  return 0;
}

// Every object of the file. Listing them costs a visit of every object header, so the edits keep
// the list up to date themselves.
inline std::vector<Object> objects(hid_t file) {
  std::vector<Object> out;
  H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &out, H5O_INFO_BASIC);
  return out;
}

inline bool within(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

// Drops `top` and every object below it from the list.
inline void forget(std::vector<Object>& all, const std::string& top) {
  std::erase_if(all, [&](const Object& o) { return within(o.path, top); });
}

inline std::string child(const std::string& parent, const char* name) { return parent == "." ? name : parent + "/" + name; }

// A new dataset at `path` of a chosen type, rank, storage and content, in place of what was
// there; false when it could not be made. Chunked storage has chunks of a few rows, compressed or
// not; an empty dataset may declare chunks far larger than anything a reader should take on.
inline bool put_dataset(hid_t file, const std::string& path, Bytes& in) {
  H5Ldelete(file, path.c_str(), H5P_DEFAULT);
  const hid_t types[] = {H5T_STD_I8LE, H5T_STD_I32LE, H5T_STD_I64LE, H5T_STD_U64LE, H5T_IEEE_F64LE, H5T_IEEE_F32BE};
  const hid_t type = types[in.byte() % 6];
  const int rank = in.byte() % 4 == 0 ? 2 : 1;
  hsize_t dims[2] = {static_cast<hsize_t>(in.byte() % 20), static_cast<hsize_t>(1 + in.byte() % 4)};
  const std::size_t count = rank == 1 ? dims[0] : dims[0] * dims[1];
  hsize_t max_dims[2] = {dims[0], dims[1]};
  const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  if (const auto storage = in.byte() % 4; storage > 0) {
    const hsize_t chunk[2] = {count == 0 && storage == 3 ? hsize_t{1} << 24 : 1 + in.byte() % 8, dims[1]};
    max_dims[0] = H5S_UNLIMITED;
    H5Pset_chunk(create, rank, chunk);
    if (storage >= 2) H5Pset_deflate(create, 1);
  }
  const hid_t space = H5Screate_simple(rank, dims, max_dims);
  const hid_t d = H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, create, H5P_DEFAULT);
  H5Pclose(create);
  if (d >= 0 && count > 0) {
    if (type == H5T_IEEE_F64LE || type == H5T_IEEE_F32BE) {
      std::vector<double> v(count);
      for (auto& x : v) x = in.real();
      H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    } else {
      std::vector<std::int64_t> v(count);
      for (auto& x : v) x = in.integer();
      H5Dwrite(d, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    }
  }
  if (d >= 0) H5Dclose(d);
  H5Sclose(space);
  return d >= 0;
}

// A string attribute holding `text`: fixed length (cut or NUL-padded to a chosen width) or
// variable length.
inline hid_t string_type(Bytes& in, const char* text, std::string& bytes) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  if (in.byte() % 4 == 0) {
    H5Tset_size(type, H5T_VARIABLE);
    bytes = text;
  } else {
    const std::size_t width = 1 + in.byte() % 40;
    bytes = std::string(text).substr(0, width);
    bytes.resize(width, '\0');
    H5Tset_size(type, width);
    H5Tset_strpad(type, H5T_STR_NULLPAD);
  }
  return type;
}

inline void put_attribute(hid_t file, const std::string& path, Bytes& in, const Vocabulary& words) {
  const char* name = in.pick(words.attrs);
  const hid_t obj = H5Oopen(file, path.c_str(), H5P_DEFAULT);
  if (obj < 0) return;
  H5Adelete(obj, name);
  const hsize_t one = 1;
  const hid_t space = in.byte() % 8 == 0 ? H5Screate_simple(1, &one, nullptr) : H5Screate(H5S_SCALAR);
  const std::size_t kinds = words.texts.empty() ? 3 : 5;
  const auto kind = in.byte() % kinds;
  if (kind < 3) {
    const hid_t types[] = {H5T_STD_I64LE, H5T_STD_I32LE, H5T_IEEE_F64LE};
    const std::int64_t value = in.integer();
    const hid_t a = H5Acreate2(obj, name, types[kind], space, H5P_DEFAULT, H5P_DEFAULT);
    if (a >= 0) {
      H5Awrite(a, H5T_NATIVE_INT64, &value);
      H5Aclose(a);
    }
  } else {
    std::string bytes;
    const hid_t type = string_type(in, in.pick(words.texts), bytes);
    const hid_t a = H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    if (a >= 0) {
      const char* text = bytes.c_str();
      H5Awrite(a, type, H5Tis_variable_str(type) > 0 ? static_cast<const void*>(&text) : bytes.data());
      H5Aclose(a);
    }
    H5Tclose(type);
  }
  H5Sclose(space);
  H5Oclose(obj);
}

// An image opened in memory with the library's memory driver, for reading and writing.
inline hid_t open_image(const std::string& image) {
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_fapl_core(fapl, 1 << 16, false);
  H5Pset_file_image(fapl, const_cast<char*>(image.data()), image.size());
  // A name no file on the disk has: the library refuses to open an image under an existing name.
  const hid_t file = H5Fopen("/dev/null/edited", H5F_ACC_RDWR, fapl);
  H5Pclose(fapl);
  return file;
}

// The file as it stands, as it would be stored.
inline std::string image_of(hid_t file) {
  H5Fflush(file, H5F_SCOPE_LOCAL);
  const ssize_t size = H5Fget_file_image(file, nullptr, 0);
  std::string image(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) H5Fget_file_image(file, image.data(), image.size());
  return image;
}

// A sound file of a format as an image, with its objects.
struct StartFile {
  std::string image;
  std::vector<Object> objects;
};

// Edits of the start file while the input lasts, at most kMaxEdits; `more` is a format's own edit
// of a group, made when the input chooses it. Copies, which may double the file each time, stop
// at kMaxObjects objects. Returns the edited image.
inline constexpr int kMaxEdits = 64;
inline constexpr std::size_t kMaxObjects = 2000;
inline std::string edit(const StartFile& start, Bytes& in, const Vocabulary& words,
                        const std::function<void(hid_t, const std::string&, Bytes&)>& more = {}) {
  hid_t file = open_image(start.image);
  if (file < 0) __builtin_trap();
  auto all = start.objects;
  for (int round = 0; round < kMaxEdits && !in.empty(); ++round) {
    const auto op = in.byte() % 6;
    const Object at = all[in.byte() % all.size()];
    switch (op) {
      case 0: {
        const std::string to = at.group ? child(at.path, in.pick(words.names)) : at.path;
        forget(all, to);
        if (put_dataset(file, to, in)) all.push_back({to, false});
        break;
      }
      case 1: put_attribute(file, at.path, in, words); break;
      case 2:
        if (at.path != "." && H5Ldelete(file, at.path.c_str(), H5P_DEFAULT) >= 0) forget(all, at.path);
        break;
      case 3:
        if (at.group) {
          const std::string to = child(at.path, in.pick(words.names));
          const hid_t g = H5Gcreate2(file, to.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
          if (g >= 0) {
            all.push_back({to, true});
            H5Gclose(g);
          }
        }
        break;
      case 4: {
        const auto slash = at.path.rfind('/');
        const std::string to =
            slash == std::string::npos ? in.pick(words.names) : at.path.substr(0, slash + 1) + in.pick(words.names);
        if (at.path == "." || all.size() > kMaxObjects) break;
        // The library's metadata cache can fail an in-file copy after earlier edits, and then the
        // file no longer closes: the copy starts from the file as it stands.
        const std::string current = image_of(file);
        H5Fclose(file);
        file = open_image(current);
        if (file < 0) return current;
        if (H5Ocopy(file, at.path.c_str(), file, to.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0) break;
        const auto before = all.size();
        for (std::size_t i = 0; i < before; ++i) {
          if (within(all[i].path, at.path)) all.push_back({to + all[i].path.substr(at.path.size()), all[i].group});
        }
        break;
      }
      default:
        if (at.group && more) {
          more(file, at.path, in);
          all = objects(file);
        }
    }
  }
  std::string image = image_of(file);
  H5Fclose(file);
  return image;
}

// The sound files of a format, one per choice of starting mesh, each written once (by `write`,
// into a memory file) and listed the first time it is asked for.
class StartFiles {
 public:
  using Write = std::function<std::optional<io::VelkranIOError>(const std::string& path, std::uint8_t choice)>;
  explicit StartFiles(Write write) : write_(std::move(write)) {}

  const StartFile& get(std::uint8_t choice) {
    auto& start = files_[choice];
    if (!start) {
      io::hdf5::MemoryFiles files;
      if (write_("start", choice)) __builtin_trap();
      start = StartFile{*files.find("start"), {}};
      const hid_t file = open_image(start->image);
      start->objects = objects(file);
      H5Fclose(file);
    }
    return *start;
  }

 private:
  Write write_;
  std::array<std::optional<StartFile>, 256> files_;
};

}  // namespace velkran::fuzz
