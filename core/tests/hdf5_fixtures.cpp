#include "hdf5_fixtures.h"

#include <stdexcept>

namespace velkran::testing {

template <>
hid_t native_type<std::int8_t>() {
  return H5T_NATIVE_INT8;
}
template <>
hid_t native_type<std::int32_t>() {
  return H5T_NATIVE_INT32;
}
template <>
hid_t native_type<std::int64_t>() {
  return H5T_NATIVE_INT64;
}
template <>
hid_t native_type<std::uint8_t>() {
  return H5T_NATIVE_UINT8;
}
template <>
hid_t native_type<std::uint64_t>() {
  return H5T_NATIVE_UINT64;
}
template <>
hid_t native_type<float>() {
  return H5T_NATIVE_FLOAT;
}
template <>
hid_t native_type<double>() {
  return H5T_NATIVE_DOUBLE;
}

RawFile RawFile::create(const std::string& path) {
  const hid_t id = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (id < 0) throw std::runtime_error("cannot create " + path);
  return RawFile(id);
}

RawFile RawFile::open(const std::string& path) {
  const hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (id < 0) throw std::runtime_error("cannot open " + path);
  return RawFile(id);
}

RawFile::~RawFile() {
  if (id_ >= 0) H5Fclose(id_);
}

void RawFile::group(const std::string& path) { H5Gclose(H5Gcreate2(id_, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)); }

void RawFile::remove(const std::string& path) { H5Ldelete(id_, path.c_str(), H5P_DEFAULT); }

void RawFile::move(const std::string& from, const std::string& to) {
  H5Lmove(id_, from.c_str(), id_, to.c_str(), H5P_DEFAULT, H5P_DEFAULT);
}

void RawFile::copy(const std::string& from, const std::string& to) {
  H5Ocopy(id_, from.c_str(), id_, to.c_str(), H5P_DEFAULT, H5P_DEFAULT);
}

void RawFile::chunked_dataset(const std::string& path, const std::vector<double>& values, hsize_t chunk,
                              const std::function<void(hid_t)>& settings) {
  chunked_dataset(path, values, {values.size()}, {chunk}, settings);
}

void RawFile::chunked_dataset(const std::string& path, const std::vector<double>& values, std::vector<hsize_t> dims,
                              std::vector<hsize_t> chunk, const std::function<void(hid_t)>& settings) {
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
  if (settings) settings(dcpl);
  const hid_t d = H5Dcreate2(id_, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

void RawFile::partly_written_dataset(const std::string& path, hsize_t count, hsize_t chunk, hsize_t written,
                                     const std::function<void(hid_t)>& settings) {
  partly_written_dataset(path, {count}, chunk == 0 ? std::vector<hsize_t>{} : std::vector<hsize_t>{chunk}, written,
                         settings);
}

void RawFile::partly_written_dataset(const std::string& path, std::vector<hsize_t> dims, std::vector<hsize_t> chunk,
                                     hsize_t written, const std::function<void(hid_t)>& settings, bool resizable) {
  const int rank = static_cast<int>(dims.size());
  const std::vector<hsize_t> unlimited(dims.size(), H5S_UNLIMITED);
  const hid_t space = H5Screate_simple(rank, dims.data(), resizable ? unlimited.data() : nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  if (!chunk.empty()) H5Pset_chunk(dcpl, rank, chunk.data());
  if (settings) settings(dcpl);
  const hid_t d = H5Dcreate2(id_, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  if (written != 0) {
    std::vector<hsize_t> start(dims.size(), 0), count = dims;
    count[0] = written;
    hsize_t n = 1;
    for (const auto c : count) n *= c;
    std::vector<double> values(n);
    for (hsize_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr);
    const hid_t memory = H5Screate_simple(1, &n, nullptr);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, values.data());
    H5Sclose(memory);
  }
  H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

void RawFile::chunks_to_come(const std::string& path, std::vector<hsize_t> dims, std::vector<hsize_t> chunk,
                             const std::function<void(hid_t)>& settings, hid_t file_type) {
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
  if (settings) settings(dcpl);
  const hid_t d = H5Dcreate2(id_, path.c_str(), file_type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  if (d < 0) throw std::runtime_error("cannot create " + path);
  H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

void RawFile::write_chunk(const std::string& path, std::vector<hsize_t> at, const std::string& bytes,
                          std::uint32_t mask) {
  const hid_t d = H5Dopen2(id_, path.c_str(), H5P_DEFAULT);
  const herr_t done = H5Dwrite_chunk(d, H5P_DEFAULT, mask, at.data(), bytes.size(), bytes.data());
  H5Dclose(d);
  if (done < 0) throw std::runtime_error("cannot write a chunk of " + path);
}

std::vector<hsize_t> RawFile::dims(const std::string& path) const {
  const hid_t d = H5Dopen2(id_, path.c_str(), H5P_DEFAULT);
  const hid_t space = H5Dget_space(d);
  std::vector<hsize_t> out(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
  H5Sget_simple_extent_dims(space, out.data(), nullptr);
  H5Sclose(space);
  H5Dclose(d);
  return out;
}

namespace {

struct Attribute {
  std::string name;
  hid_t type, space;
  std::string bytes;
};

herr_t keep_attribute(hid_t object, const char* name, const H5A_info_t*, void* data) {
  const hid_t a = H5Aopen(object, name, H5P_DEFAULT);
  Attribute kept{name, H5Aget_type(a), H5Aget_space(a), {}};
  kept.bytes.resize(H5Tget_size(kept.type) * static_cast<std::size_t>(H5Sget_simple_extent_npoints(kept.space)));
  H5Aread(a, kept.type, kept.bytes.data());
  H5Aclose(a);
  static_cast<std::vector<Attribute>*>(data)->push_back(std::move(kept));
  return 0;
}

}  // namespace

std::string RawFile::chunks_to_come_again(const std::string& path, std::vector<hsize_t> chunk,
                                          const std::function<void(hid_t)>& settings) {
  const hid_t d = H5Dopen2(id_, path.c_str(), H5P_DEFAULT);
  if (d < 0) throw std::runtime_error("no dataset " + path);
  const hid_t type = H5Dget_type(d);
  const auto extent = dims(path);
  std::size_t n = 1;
  for (auto e : extent) n *= e;
  std::string values(n * H5Tget_size(type), '\0');
  H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  std::vector<Attribute> attributes;
  H5Aiterate2(d, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, keep_attribute, &attributes);
  H5Dclose(d);
  remove(path);
  chunks_to_come(path, extent, std::move(chunk), settings, type);
  const hid_t again = H5Dopen2(id_, path.c_str(), H5P_DEFAULT);
  for (const auto& a : attributes) {
    const hid_t made = H5Acreate2(again, a.name.c_str(), a.type, a.space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(made, a.type, a.bytes.data());
    H5Aclose(made);
    H5Tclose(a.type);
    H5Sclose(a.space);
  }
  H5Dclose(again);
  H5Tclose(type);
  return values;
}

void RawFile::unwritten_dataset(const std::string& path, hsize_t count, hid_t file_type) {
  if (H5Lexists(id_, path.c_str(), H5P_DEFAULT) > 0) remove(path);
  const hsize_t chunk = count < 1024 ? count : 1024;
  const hid_t space = H5Screate_simple(1, &count, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 1, &chunk);
  H5Dclose(H5Dcreate2(id_, path.c_str(), file_type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
  H5Pclose(dcpl);
  H5Sclose(space);
}

void RawFile::byte_array_dataset(const std::string& path, const std::vector<std::int8_t>& values, hsize_t rows,
                                 hsize_t width) {
  if (H5Lexists(id_, path.c_str(), H5P_DEFAULT) > 0) remove(path);
  const hid_t type = H5Tarray_create2(H5T_STD_I8LE, 1, &width);
  const hid_t memory = H5Tarray_create2(H5T_NATIVE_INT8, 1, &width);
  const hid_t space = H5Screate_simple(1, &rows, nullptr);
  const hid_t d = H5Dcreate2(id_, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (!values.empty()) H5Dwrite(d, memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Sclose(space);
  H5Tclose(memory);
  H5Tclose(type);
}

namespace {

void write_attr(hid_t file, const std::string& object, const std::string& name, hid_t type, hid_t memory,
                const std::vector<hsize_t>& dims, const void* value) {
  const hid_t obj = H5Oopen(file, object.c_str(), H5P_DEFAULT);
  if (H5Aexists(obj, name.c_str()) > 0) H5Adelete(obj, name.c_str());
  const hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                   : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t attr = H5Acreate2(obj, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, memory, value);
  H5Aclose(attr);
  H5Sclose(space);
  H5Oclose(obj);
}

}  // namespace

void RawFile::int_attr(const std::string& object, const std::string& name, std::int64_t value, hid_t file_type) {
  write_attr(id_, object, name, file_type, H5T_NATIVE_INT64, {}, &value);
}

void RawFile::float_attr(const std::string& object, const std::string& name, double value) {
  write_attr(id_, object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {}, &value);
}

void RawFile::remove_attr(const std::string& object, const std::string& name) {
  H5Adelete_by_name(id_, object.c_str(), name.c_str(), H5P_DEFAULT);
}

void RawFile::string_attr(const std::string& object, const std::string& name, const std::string& value,
                          std::size_t size, H5T_cset_t cset, std::vector<hsize_t> dims) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, size);
  H5Tset_cset(type, cset);
  std::size_t count = 1;
  for (auto d : dims) count *= d;
  if (size == H5T_VARIABLE) {
    H5Tset_strpad(type, H5T_STR_NULLTERM);
    std::vector<const char*> ptrs(count, value.c_str());
    write_attr(id_, object, name, type, type, dims, ptrs.data());
  } else {
    H5Tset_strpad(type, H5T_STR_NULLPAD);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
      std::string v = value.substr(0, size);
      v.resize(size, '\0');
      bytes += v;
    }
    write_attr(id_, object, name, type, type, dims, bytes.data());
  }
  H5Tclose(type);
}

void RawFile::external_link(const std::string& path, const std::string& file, const std::string& object) {
  H5Lcreate_external(file.c_str(), object.c_str(), id_, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
}

void RawFile::soft_link(const std::string& path, const std::string& target) {
  H5Lcreate_soft(target.c_str(), id_, path.c_str(), H5P_DEFAULT, H5P_DEFAULT);
}

void RawFile::external_dataset(const std::string& path, const std::string& file, hsize_t count) {
  const hid_t space = H5Screate_simple(1, &count, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_external(dcpl, file.c_str(), 0, count * 8);
  H5Dclose(H5Dcreate2(id_, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT));
  H5Pclose(dcpl);
  H5Sclose(space);
}

}  // namespace velkran::testing
