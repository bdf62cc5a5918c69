// Small HDF5 files as MED input: the bytes choose a sound MED file written by us, then edit a copy
// of it in memory (fuzz_hdf5_edit.h), with group names of their own, before the MED reader reads
// it; built as the whole-file target (VELKRAN_FUZZ_WHOLE_FILE), the bytes are the file itself.
// The reader must give an error or a sound mesh that writes and reads back the same.
#include <hdf5.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_hdf5_edit.h"
#ifdef VELKRAN_FUZZ_WHOLE_FILE
#include "fuzz_hdf5_file.h"
#endif
#include "io/med/med_read.h"
#include "io/med/med_write.h"

using namespace velkran;
using fuzz::Bytes;

namespace {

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
        ElementType::PHED, mesh::ArrayU64::from_vec({0, 1, 2, s, 0, 4, 1, s, 1, 4, 2, s, 2, 4, 0}),
        mesh::ArrayU64::from_vec({15}), mesh::FieldMap{{"T", mesh::ArrayF64::from_vec({3})}});
    phed.groups.make_mut() = {{"a", {0}}};
    m.element_blocks.emplace(ElementType::PHED, std::move(phed));
  }
  if (choice % 4 == 2) {
    m.element_blocks.emplace(ElementType::TET4,
                             mesh::ElementBlockBase::new_regular(ElementType::TET4, mesh::ArrayU64(mesh::Shape{1, 4}, {0, 1, 2, 4})));
  }
  return m;
}

// Group names as rows of bytes: two dimensions or one dimension of byte arrays.
void put_names(hid_t file, const std::string& group, Bytes& in) {
  const std::string gro = fuzz::child(group, "GRO");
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

// Group names of plain ASCII, which a file row holds as they are.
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

// A group name a MED file has no room for: a mesh holding one is refused on writing.
bool long_names(const mesh::UMeshBase& m) {
  for (const auto& [t, b] : m.element_blocks) {
    for (const auto& [name, set] : b.groups.get()) {
      if (name.size() > 80) return true;
    }
  }
  return false;
}

// What a written and read-back mesh must keep. Group names beyond ASCII are read back byte by
// byte, so they (and the family numbers that follow them) are compared only when plain ASCII.
bool same_after_round_trip(const mesh::UMeshBase& a, const mesh::UMeshBase& b) {
  if (!fuzz::same_bits(a.coords.get(), b.coords.get()) || a.element_blocks.size() != b.element_blocks.size()) return false;
  const bool names = ascii_names(a);
  for (const auto& [t, x] : a.element_blocks) {
    const auto* y = b.block(t);
    if (!y || x.len() != y->len()) return false;
    if (t == mesh::ElementType::PHED) {
      for (std::size_t i = 0; i < x.len(); ++i) {
        if (fuzz::without_empty_faces(x.connectivity.index(i)) != fuzz::without_empty_faces(y->connectivity.index(i))) return false;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::set_up_library();
  io::hdf5::MemoryFiles files;
#ifdef VELKRAN_FUZZ_WHOLE_FILE
  files.put("input.med", fuzz::whole_file(data, size));
#else
  static fuzz::StartFiles starts([](const std::string& path, std::uint8_t choice) { return io::med::write_med(path, base_mesh(choice)); });
  Bytes in(data, size);
  const auto& start = starts.get(in.byte());
  files.put("input.med", fuzz::edit(start, in, {kNames, kAttrs}, put_names));
#endif
  auto result = io::med::read_med("input.med");
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return 0;
  const auto& m = std::get<mesh::UMeshBase>(result);
  fuzz::walk(m);
  static fuzz::CheckedMeshes checked;
  if (checked.contains(m)) return 0;
  if (const auto err = io::med::write_med("again.med", m)) {
    if (long_names(m) && err->is<io::VelkranIOError::Encode>()) return 0;
    __builtin_trap();
  }
  auto back = io::med::read_med("again.med");
  if (!std::holds_alternative<mesh::UMeshBase>(back) || !same_after_round_trip(m, std::get<mesh::UMeshBase>(back))) {
    __builtin_trap();
  }
  checked.add(m);
  return 0;
}
