// The mutator of the whole-file targets of the HDF5 formats: an input is a whole file, and a
// mutation damages what a reader of the format answers for, never the library's own metadata.
// The library (HDF5 1.10) trusts the bytes of its object headers: a file damaged there byte by
// byte makes its parser read past its buffers within a few dozen runs (an attribute message
// decoded past its header, found through H5Aexists), which no reader can prevent. So a mutation
// is one of
//   - bytes changed inside the stored values of one dataset (one stored chunk, or its contiguous
//     storage), the rest of the file as it was;
//   - a dataset not stored in chunks stored again, its values and attributes kept, in chunks of
//     another shape (the last of each dimension mostly reaching past it), with deflate, shuffle
//     and Fletcher32 or not, each chunk written through the library or as it is (H5Dwrite_chunk)
//     and damaged: left out, cut short, stored without its filters, inflating to a part of the
//     chunk or to more, its bytes changed. (The values of chunks are never read here: the library
//     reads a damaged chunk past its end.)
// A file the library cannot open (none of the seeds) is left as it is.
#pragma once

#include <hdf5.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz_hdf5_edit.h"
#include "io/hdf5/chunk_pipeline.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace velkran::fuzz {

// Where a dataset keeps its values in the file: its stored chunks, or its contiguous storage.
struct StoredBytes {
  std::string dataset;
  haddr_t at;
  hsize_t size;
};

inline std::vector<StoredBytes> stored_bytes(hid_t file, const std::vector<Object>& all) {
  std::vector<StoredBytes> out;
  for (const auto& o : all) {
    if (o.group) continue;
    const hid_t d = H5Dopen2(file, o.path.c_str(), H5P_DEFAULT);
    if (d < 0) continue;
    const hid_t plist = H5Dget_create_plist(d);
    if (H5Pget_layout(plist) == H5D_CHUNKED) {
      const hid_t space = H5Dget_space(d);
      hsize_t chunks = 0;
      H5Dget_num_chunks(d, space, &chunks);
      for (hsize_t i = 0; i < std::min<hsize_t>(chunks, 64); ++i) {
        haddr_t at = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info(d, space, i, nullptr, nullptr, &at, &size) >= 0 && at != HADDR_UNDEF && size > 0) {
          out.push_back({o.path, at, size});
        }
      }
      H5Sclose(space);
    } else if (const haddr_t at = H5Dget_offset(d); at != HADDR_UNDEF) {
      if (const hsize_t size = H5Dget_storage_size(d); size > 0) out.push_back({o.path, at, size});
    }
    H5Pclose(plist);
    H5Dclose(d);
  }
  H5Eclear2(H5E_DEFAULT);
  return out;
}

inline std::string zlib_stream(const std::string& bytes, int level) {
  std::string out(compressBound(bytes.size()), '\0');
  uLongf n = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level);
  out.resize(n);
  return out;
}

// Bytes shuffled as the shuffle filter stores them: byte b of value i at b * values + i.
inline std::string shuffled(const std::string& bytes, std::size_t size) {
  std::string out = bytes;
  const std::size_t values = bytes.size() / size;
  for (std::size_t i = 0; i < values; ++i) {
    for (std::size_t b = 0; b < size; ++b) out[b * values + i] = bytes[i * size + b];
  }
  return out;
}

// The bytes with their Fletcher checksum after them, as HDF5 stores them.
inline std::string with_checksum(const std::string& bytes) {
  const std::uint32_t sum = io::hdf5::fletcher32({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  std::string out = bytes;
  for (int k = 0; k < 4; ++k) out += static_cast<char>(sum >> (8 * k));
  return out;
}

// The chunk at `at` (of `chunk` positions, `value` bytes each) as stored values of a dataset of
// `dims` holding `values`: the positions past the dataset hold zeros.
inline std::string chunk_bytes(const std::string& values, std::size_t value, const std::vector<hsize_t>& dims,
                               const std::vector<hsize_t>& chunk, const std::vector<hsize_t>& at) {
  std::size_t per_chunk = 1;
  for (auto c : chunk) per_chunk *= c;
  std::string bytes(per_chunk * value, '\0');
  for (std::size_t v = 0; v < per_chunk; ++v) {
    std::size_t rest = v, position = 0, stride = 1;
    bool inside = true;
    for (std::size_t k = dims.size(); k-- > 0;) {
      const hsize_t i = at[k] + rest % chunk[k];
      rest /= chunk[k];
      inside = inside && i < dims[k];
      position += i * stride;
      stride *= dims[k];
    }
    if (inside) std::memcpy(bytes.data() + v * value, values.data() + position * value, value);
  }
  return bytes;
}

// Stores the dataset `path` again in chunks chosen by `rng`, damaged or not; false when it cannot.
inline bool stored_again(hid_t file, const std::string& path, std::minstd_rand& rng) {
  const hid_t d = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
  if (d < 0) return false;
  // Only values stored whole are read: the library would read a damaged chunk past its end.
  const hid_t plist = H5Dget_create_plist(d);
  const bool chunked = H5Pget_layout(plist) == H5D_CHUNKED;
  H5Pclose(plist);
  if (chunked) {
    H5Dclose(d);
    return false;
  }
  const hid_t type = H5Dget_type(d), space = H5Dget_space(d);
  const int rank = H5Sget_simple_extent_ndims(space);
  std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(rank, 0)));
  if (rank > 0) H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  const std::size_t value = H5Tget_size(type);
  std::size_t n = 1;
  for (auto e : dims) n *= e;
  bool ok = rank > 0 && rank <= 3 && n > 0 && n * value <= (1 << 20) && value > 0;
  std::string values(ok ? n * value : 0, '\0');
  ok = ok && H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
  // The attributes go with the dataset: copied to the new one through a copy of the old.
  H5Dclose(d);
  const std::string old = path + "~";
  if (!ok || H5Lmove(file, path.c_str(), file, old.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0) {
    H5Tclose(type);
    H5Sclose(space);
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  std::vector<hsize_t> chunk(dims.size());
  for (std::size_t k = 0; k < dims.size(); ++k) chunk[k] = 1 + rng() % std::min<hsize_t>(dims[k] + 2, 12);
  const unsigned filters = rng() % 8;  // bit 0: shuffle, 1: deflate, 2: Fletcher32
  const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(create, rank, chunk.data());
  if (filters & 1) H5Pset_shuffle(create);
  if (filters & 2) H5Pset_deflate(create, 1);
  if (filters & 4) H5Pset_fletcher32(create);
  std::vector<hsize_t> max_dims(dims.size(), H5S_UNLIMITED);
  const hid_t new_space = H5Screate_simple(rank, dims.data(), max_dims.data());
  const hid_t made = H5Dcreate2(file, path.c_str(), type, new_space, H5P_DEFAULT, create, H5P_DEFAULT);
  H5Pclose(create);
  H5Sclose(new_space);
  H5Sclose(space);
  if (made < 0) {
    H5Tclose(type);
    H5Lmove(file, old.c_str(), file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    H5Eclear2(H5E_DEFAULT);
    return false;
  }
  // Attributes of the old dataset, copied over.
  hid_t target = made;
  const hid_t was = H5Dopen2(file, old.c_str(), H5P_DEFAULT);
  H5Aiterate2(was, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
              [](hid_t from, const char* name, const H5A_info_t*, void* to) -> herr_t {
                const hid_t a = H5Aopen(from, name, H5P_DEFAULT);
                const hid_t t = H5Aget_type(a), s = H5Aget_space(a);
                std::string bytes(H5Tget_size(t) * static_cast<std::size_t>(std::max<hssize_t>(H5Sget_simple_extent_npoints(s), 0)), '\0');
                if (H5Tis_variable_str(t) <= 0 && H5Aread(a, t, bytes.data()) >= 0) {
                  const hid_t b = H5Acreate2(*static_cast<hid_t*>(to), name, t, s, H5P_DEFAULT, H5P_DEFAULT);
                  if (b >= 0) {
                    H5Awrite(b, t, bytes.data());
                    H5Aclose(b);
                  }
                }
                H5Tclose(t);
                H5Sclose(s);
                H5Aclose(a);
                return 0;
              },
              &target);
  H5Dclose(was);
  H5Ldelete(file, old.c_str(), H5P_DEFAULT);
  // Every chunk: written through the library, or damaged and written as it is.
  std::vector<hsize_t> at(dims.size(), 0);
  const unsigned damage_odds = 1 + rng() % 4;
  const hid_t file_space = H5Dget_space(made);
  const hid_t chunk_space = H5Screate_simple(rank, chunk.data(), nullptr);
  while (true) {
    const std::string bytes = chunk_bytes(values, value, dims, chunk, at);
    const unsigned how = rng() % damage_odds == 0 ? 1 + rng() % 6 : 0;
    if (how == 0) {
      std::vector<hsize_t> count(dims.size()), origin(dims.size(), 0);
      for (std::size_t k = 0; k < dims.size(); ++k) count[k] = std::min(chunk[k], dims[k] - at[k]);
      H5Sselect_hyperslab(file_space, H5S_SELECT_SET, at.data(), nullptr, count.data(), nullptr);
      H5Sselect_hyperslab(chunk_space, H5S_SELECT_SET, origin.data(), nullptr, count.data(), nullptr);
      H5Dwrite(made, type, chunk_space, file_space, H5P_DEFAULT, bytes.data());
    } else if (how != 1) {  // 1: left out
      std::uint32_t mask = 0;
      std::string stored = bytes;
      if (how == 2) stored.resize(rng() % (stored.size() + 1));  // cut short
      if (filters & 1) stored = shuffled(stored, value);
      if (filters & 2) {
        if (how == 3) {
          mask = 2;  // stored without deflate, and told so
        } else if (how == 4) {
          // Inflating to a part of the chunk, or to more.
          stored = zlib_stream(stored.substr(0, rng() % (stored.size() + 1)) + std::string(rng() % 3 ? 0 : 9, 'x'), 1);
        } else {
          stored = zlib_stream(stored, 1);
        }
      }
      if (filters & 4) stored = with_checksum(stored);
      if (how == 5 && !stored.empty()) stored[rng() % stored.size()] ^= static_cast<char>(1 + rng() % 255);
      if (how == 6) mask = rng() % 8;
      if (!stored.empty()) H5Dwrite_chunk(made, H5P_DEFAULT, mask, at.data(), stored.size(), stored.data());
    }
    std::size_t k = dims.size();
    while (k > 0) {
      at[k - 1] += chunk[k - 1];
      if (at[k - 1] < dims[k - 1]) break;
      at[--k] = 0;
    }
    if (k == 0) break;
  }
  H5Sclose(chunk_space);
  H5Sclose(file_space);
  H5Dclose(made);
  H5Tclose(type);
  H5Eclear2(H5E_DEFAULT);
  return true;
}

// One mutation of the file in `data` (of `size` bytes, room for `max_size`), as above.
inline std::size_t mutate_file(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
  set_up_library();
  std::minstd_rand rng(seed);
  const hid_t file = open_image(std::string(reinterpret_cast<const char*>(data), size));
  if (file < 0) {
    H5Eclear2(H5E_DEFAULT);
    return size;
  }
  const auto all = objects(file);
  std::vector<std::string> datasets;
  for (const auto& o : all) {
    if (!o.group) datasets.push_back(o.path);
  }
  const auto regions = rng() % 2 ? stored_bytes(file, all) : std::vector<StoredBytes>{};
  if (!regions.empty()) {
    H5Fclose(file);
    const auto& r = regions[rng() % regions.size()];
    if (r.at >= size || r.size > size - r.at) return size;
    std::vector<std::uint8_t> part(data + r.at, data + r.at + r.size);
    const std::size_t n = LLVMFuzzerMutate(part.data(), part.size(), part.size());
    std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n), data + r.at);
    return size;
  }
  std::shuffle(datasets.begin(), datasets.end(), rng);
  bool changed = false;
  for (std::size_t i = 0; i < datasets.size() && !changed; ++i) changed = stored_again(file, datasets[i], rng);
  if (!changed) {
    H5Fclose(file);
    return size;
  }
  const std::string image = image_of(file);
  H5Fclose(file);
  if (image.empty() || image.size() > max_size) return size;
  std::memcpy(data, image.data(), image.size());
  return image.size();
}

}  // namespace velkran::fuzz

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
  return velkran::fuzz::mutate_file(data, size, max_size, seed);
}
