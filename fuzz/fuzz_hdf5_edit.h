// What the fuzz targets of the HDF5 formats share: the input read as a stream of choices, and
// edits of a sound file made through the HDF5 library (datasets replaced by others of any type,
// shape and content, attributes set, objects removed, copied or added under the format's own
// names), so the files stay valid HDF5: the targets exercise our reading of what a file may
// hold, not the library's own parsing of damaged bytes.
#pragma once

#include <hdf5.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velkran::fuzz {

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

inline herr_t collect_object(hid_t, const char* name, const H5O_info_t*, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  return 0;
}

// Every object of the file by path ("." is the root).
inline std::vector<std::string> objects(hid_t file) {
  std::vector<std::string> out;
  H5Ovisit(file, H5_INDEX_NAME, H5_ITER_INC, collect_object, &out);
  return out;
}

inline bool is_group(hid_t file, const std::string& path) {
  H5O_info_t info;
  return H5Oget_info_by_name(file, path.c_str(), &info, H5P_DEFAULT) >= 0 && info.type == H5O_TYPE_GROUP;
}

inline std::string child(const std::string& parent, const char* name) { return parent == "." ? name : parent + "/" + name; }

// A new dataset at `path` of a chosen type, rank and content.
inline void put_dataset(hid_t file, const std::string& path, Bytes& in) {
  H5Ldelete(file, path.c_str(), H5P_DEFAULT);
  const hid_t types[] = {H5T_STD_I8LE, H5T_STD_I32LE, H5T_STD_I64LE, H5T_STD_U64LE, H5T_IEEE_F64LE, H5T_IEEE_F32BE};
  const hid_t type = types[in.byte() % 6];
  const int rank = in.byte() % 4 == 0 ? 2 : 1;
  hsize_t dims[2] = {static_cast<hsize_t>(in.byte() % 20), static_cast<hsize_t>(1 + in.byte() % 4)};
  const std::size_t count = rank == 1 ? dims[0] : dims[0] * dims[1];
  const hid_t space = H5Screate_simple(rank, dims, nullptr);
  const hid_t d = H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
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

// Up to twelve edits of the file at `path`; `more` is a format's own edit of a group, made when
// the input chooses it.
inline void edit(const std::string& path, Bytes& in, const Vocabulary& words,
                 const std::function<void(hid_t, const std::string&, Bytes&)>& more = {}) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return;
  for (int round = 0; round < 12 && !in.empty(); ++round) {
    const auto all = objects(file);
    const auto op = in.byte() % 6;
    const std::string& at = all[in.byte() % all.size()];
    const bool group = is_group(file, at);
    switch (op) {
      case 0: put_dataset(file, group ? child(at, in.pick(words.names)) : at, in); break;
      case 1: put_attribute(file, at, in, words); break;
      case 2:
        if (at != ".") H5Ldelete(file, at.c_str(), H5P_DEFAULT);
        break;
      case 3:
        if (group) H5Gclose(H5Gcreate2(file, child(at, in.pick(words.names)).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        break;
      case 4: {
        const auto slash = at.rfind('/');
        const std::string to = slash == std::string::npos ? in.pick(words.names) : at.substr(0, slash + 1) + in.pick(words.names);
        if (at == ".") break;
        // The library's metadata cache can fail an in-file copy after earlier edits, and then the
        // file no longer closes: the copy starts from the file as stored.
        H5Fclose(file);
        file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        if (file < 0) return;
        H5Ocopy(file, at.c_str(), file, to.c_str(), H5P_DEFAULT, H5P_DEFAULT);
        break;
      }
      default:
        if (group && more) more(file, at, in);
    }
  }
  H5Fclose(file);
}

// Scratch files of one input in memory-backed storage where there is some, removed once the
// input is done.
struct Scratch {
  explicit Scratch(const char* format) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string stem = std::string(dir) + "/velkran-fuzz-" + format + "-" + std::to_string(getpid()) + "-";
    input = stem + "in." + format;
    again = stem + "again." + format;
  }
  ~Scratch() {
    std::remove(input.c_str());
    std::remove(again.c_str());
  }
  std::string input, again;
};

}  // namespace velkran::fuzz
