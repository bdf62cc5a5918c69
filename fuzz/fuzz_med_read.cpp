// Small HDF5 files as MED input: the bytes choose a sound MED file written by us, then edit it
// through the HDF5 library (datasets replaced by others of any type, shape and content,
// attributes set, objects removed, copied or added under MED names) before the MED reader
// reads it. The reader must give an error or a sound mesh that writes and reads back the same.
//
// The edits go through the library, so the files stay valid HDF5: this exercises our reading of
// what a file may hold, not the library's own parsing of damaged bytes.
#include <hdf5.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "io/med/med_read.h"
#include "io/med/med_write.h"

using namespace velkran;

namespace {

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
  template <std::size_t N>
  const char* pick(const char* const (&names)[N]) {
    return names[byte() % N];
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

const char* const kNames[] = {
    "ENS_MAA", "mesh", "NOE", "COO", "MAI", "TR3", "QU4", "POG", "POG2", "POE", "TE4", "HE8", "SE2", "PO1",
    "T10", "NOD", "INN", "IFN", "FAM", "FAS", "ELEME", "NOEUD", "FAMILLE_ZERO", "GRO", "NOM", "CHA",
    "MED_NO_PROFILE_INTERNAL", "MAI.TR3", "MAI.POG", "MAI.POE", "MAI.QU4", "CO", "FAM_1_", "FAM_2_",
    "0000000000000000000100000000000000000001", "-0000000000000000001-0000000000000000001", "T", "V", "x"};
const char* const kAttrs[] = {"ESP", "NCO", "NBR", "NUM", "DIM", "CGT", "GEO"};

mesh::UMeshBase base_mesh(std::uint8_t choice) {
  using mesh::ElementType;
  const auto s = mesh::kFaceSeparator;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{5, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1}));
  if (choice % 4 == 3) return m;
  auto tri = mesh::ElementBlockBase::new_regular(
      ElementType::TRI3, mesh::ArrayU64(mesh::Shape{2, 3}, {0, 1, 2, 1, 3, 2}), mesh::ArrayU64::from_vec({0, 1}),
      mesh::FieldMap{{"T", mesh::ArrayF64::from_vec({1, 2})}, {"V", mesh::ArrayF64(mesh::Shape{2, 2}, {1, 2, 3, 4})}});
  tri.groups.make_mut() = {{"a", {0}}, {"b", {0, 1}}};
  m.element_blocks.emplace(ElementType::TRI3, std::move(tri));
  if (choice % 4 >= 1) {
    m.element_blocks.emplace(ElementType::PGON, mesh::ElementBlockBase::new_poly(ElementType::PGON, mesh::ArrayU64::from_vec({0, 1, 3, 2}),
                                                                                 mesh::ArrayU64::from_vec({4})));
    auto phed = mesh::ElementBlockBase::new_poly(
        ElementType::PHED, mesh::ArrayU64::from_vec({0, 1, 2, s, 0, 4, 1, s, 1, 4, 2, s, 2, 4, 0, s}),
        mesh::ArrayU64::from_vec({16}), mesh::FieldMap{{"T", mesh::ArrayF64::from_vec({3})}});
    phed.groups.make_mut() = {{"a", {0}}};
    m.element_blocks.emplace(ElementType::PHED, std::move(phed));
  }
  if (choice % 4 == 2) {
    m.element_blocks.emplace(ElementType::TET4,
                             mesh::ElementBlockBase::new_regular(ElementType::TET4, mesh::ArrayU64(mesh::Shape{1, 4}, {0, 1, 2, 4})));
  }
  return m;
}

herr_t collect(hid_t, const char* name, const H5O_info_t*, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  return 0;
}

// Every object of the file by path ("." is the root).
std::vector<std::string> objects(hid_t file) {
  std::vector<std::string> out;
  H5Ovisit(file, H5_INDEX_NAME, H5_ITER_INC, collect, &out);
  return out;
}

bool is_group(hid_t file, const std::string& path) {
  H5O_info_t info;
  return H5Oget_info_by_name(file, path.c_str(), &info, H5P_DEFAULT) >= 0 && info.type == H5O_TYPE_GROUP;
}

std::string child(const std::string& parent, const char* name) { return parent == "." ? name : parent + "/" + name; }

// A new dataset at `path` of a chosen type, rank and content.
void put_dataset(hid_t file, const std::string& path, Bytes& in) {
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

void put_attribute(hid_t file, const std::string& path, Bytes& in) {
  const char* name = in.pick(kAttrs);
  const hid_t obj = H5Oopen(file, path.c_str(), H5P_DEFAULT);
  if (obj < 0) return;
  H5Adelete(obj, name);
  const hsize_t one = 1;
  const hid_t space = in.byte() % 8 == 0 ? H5Screate_simple(1, &one, nullptr) : H5Screate(H5S_SCALAR);
  const hid_t types[] = {H5T_STD_I64LE, H5T_STD_I32LE, H5T_IEEE_F64LE};
  const hid_t type = types[in.byte() % 3];
  const std::int64_t value = in.integer();
  const hid_t a = H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  if (a >= 0) {
    H5Awrite(a, H5T_NATIVE_INT64, &value);
    H5Aclose(a);
  }
  H5Sclose(space);
  H5Oclose(obj);
}

// Group names as rows of bytes: two dimensions or one dimension of byte arrays.
void put_names(hid_t file, const std::string& group, Bytes& in) {
  const std::string gro = child(group, "GRO");
  H5Gclose(H5Gcreate2(file, gro.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  const std::string nom = gro + "/NOM";
  H5Ldelete(file, nom.c_str(), H5P_DEFAULT);
  hsize_t rows = in.byte() % 4, width = in.byte() % 2 ? 80 : 1 + in.byte() % 90;
  std::vector<std::int8_t> bytes(rows * width);
  for (auto& b : bytes) b = static_cast<std::int8_t>(in.byte() % 3 == 0 ? ' ' : 'a' + in.byte() % 4);
  const bool arrays = in.byte() % 2;
  const hid_t type = arrays ? H5Tarray_create2(H5T_NATIVE_INT8, 1, &width) : H5Tcopy(H5T_NATIVE_INT8);
  const hsize_t dims[2] = {rows, width};
  const hid_t space = H5Screate_simple(arrays ? 1 : 2, dims, nullptr);
  const hid_t d = H5Dcreate2(file, nom.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (d >= 0) {
    if (!bytes.empty()) H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
    H5Dclose(d);
  }
  H5Sclose(space);
  H5Tclose(type);
}

void edit(const std::string& path, Bytes& in) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return;
  for (int round = 0; round < 12 && !in.empty(); ++round) {
    const auto all = objects(file);
    const auto op = in.byte() % 6;
    const std::string& at = all[in.byte() % all.size()];
    const bool group = is_group(file, at);
    switch (op) {
      case 0: put_dataset(file, group ? child(at, in.pick(kNames)) : at, in); break;
      case 1: put_attribute(file, at, in); break;
      case 2:
        if (at != ".") H5Ldelete(file, at.c_str(), H5P_DEFAULT);
        break;
      case 3:
        if (group) H5Gclose(H5Gcreate2(file, child(at, in.pick(kNames)).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        break;
      case 4: {
        const auto slash = at.rfind('/');
        const std::string to = slash == std::string::npos ? in.pick(kNames) : at.substr(0, slash + 1) + in.pick(kNames);
        if (at != ".") H5Ocopy(file, at.c_str(), file, to.c_str(), H5P_DEFAULT, H5P_DEFAULT);
        break;
      }
      default:
        if (group) put_names(file, at, in);
    }
  }
  H5Fclose(file);
}

// A polyhedron row with its empty faces dropped: the file form has no room for them.
std::vector<std::uint64_t> without_empty_faces(std::span<const std::uint64_t> row) {
  std::vector<std::uint64_t> out;
  for (auto n : row) {
    if (n == mesh::kFaceSeparator && (out.empty() || out.back() == mesh::kFaceSeparator)) continue;
    out.push_back(n);
  }
  return out;
}

bool ascii_names(const mesh::UMeshBase& m) {
  for (const auto& [t, b] : m.element_blocks) {
    for (const auto& [name, set] : b.groups.get()) {
      for (unsigned char c : name) {
        if (c > 127) return false;
      }
    }
  }
  return true;
}

// What a written and read-back mesh must keep. Group names beyond ASCII are read back byte by
// byte, so they (and the family numbers that follow them) are compared only when plain ASCII.
bool same_after_round_trip(const mesh::UMeshBase& a, const mesh::UMeshBase& b) {
  if (!fuzz::same_bits(a.coords, b.coords) || a.element_blocks.size() != b.element_blocks.size()) return false;
  const bool names = ascii_names(a);
  for (const auto& [t, x] : a.element_blocks) {
    const auto* y = b.block(t);
    if (!y || x.len() != y->len()) return false;
    if (t == mesh::ElementType::PHED) {
      for (std::size_t i = 0; i < x.len(); ++i) {
        if (without_empty_faces(x.connectivity.index(i)) != without_empty_faces(y->connectivity.index(i))) return false;
      }
    } else if (!(x.connectivity == y->connectivity)) {
      return false;
    }
    if (names && (!fuzz::same_bits(x.families, y->families) || !(x.groups == y->groups))) return false;
    if (x.fields.size() != y->fields.size()) return false;
    for (const auto& [name, values] : x.fields) {
      const auto it = y->fields.find(name);
      if (it == y->fields.end()) return false;
      // Without elements anywhere a field keeps no component count.
      if (!fuzz::same_bits(values, it->second) && !(values.size() == 0 && it->second.size() == 0)) return false;
    }
  }
  return true;
}

std::string scratch(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/velkran-fuzz-med-" + std::to_string(getpid()) + "-" + what + ".med";
}

// The scratch files of one input, removed once it is done.
struct Scratch {
  std::string input = scratch("in"), again = scratch("again");
  ~Scratch() {
    std::remove(input.c_str());
    std::remove(again.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
  (void)quiet;
  const Scratch files;
  const std::string& input = files.input;
  const std::string& again = files.again;
  Bytes in(data, size);
  if (io::med::write_med(input, base_mesh(in.byte()))) __builtin_trap();
  edit(input, in);
  auto result = io::med::read_med(input);
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return 0;
  const auto& m = std::get<mesh::UMeshBase>(result);
  fuzz::walk(m);
  if (io::med::write_med(again, m)) __builtin_trap();
  auto back = io::med::read_med(again);
  if (!std::holds_alternative<mesh::UMeshBase>(back) || !same_after_round_trip(m, std::get<mesh::UMeshBase>(back))) {
    __builtin_trap();
  }
  return 0;
}
