// Small HDF5 files as CGNS input: the bytes choose a sound CGNS file written by us, then edit a
// copy of it in memory (fuzz_hdf5_edit.h) with CGNS names, labels and type codes before the CGNS
// reader reads it; built as the whole-file target (VELKRAN_FUZZ_WHOLE_FILE), the bytes are the
// file itself. The reader must give an error, one of its stops, or a sound mesh that our writer
// writes (or refuses as a mesh CGNS cannot hold) and that reads back with the same nodes and
// elements.
#include <hdf5.h>

#include <string>

#include "fuzz_check.h"
#include "fuzz_hdf5_edit.h"
#ifdef VELKRAN_FUZZ_WHOLE_FILE
#include "fuzz_hdf5_file.h"
#endif
#include "io/cgns/cgns_read.h"
#include "io/cgns/cgns_write.h"
#include "mesh/stop.h"

using namespace velkran;

namespace {

const char* const kNames[] = {"Base", "Zone1", "ZoneType", "GridCoordinates", "CoordinateX", "CoordinateY",
                              "CoordinateZ", "TRI3", "QUAD4", "PGON", "PHED", "ElementRange", "ElementConnectivity",
                              "ElementStartOffset", " data", "A"};
const char* const kAttrs[] = {"label", " label", "type", "name", "flags"};
const char* const kTexts[] = {"CGNSBase_t", "Zone_t", "ZoneType_t", "GridCoordinates_t", "Elements_t", "DataArray_t",
                              "IndexRange_t", "I4", "I8", "R4", "R8", "C1", "MT", " "};

mesh::UMeshBase base_mesh(std::uint8_t choice) {
  using mesh::ElementType;
  const auto s = mesh::kFaceSeparator;
  // Coordinates have at least as many columns as the highest cell dimension: CGNS needs that.
  const std::size_t columns = choice % 4 == 3 ? 1 + choice / 4 % 3 : choice % 4 == 0 ? 2 + choice / 4 % 2 : 3;
  mesh::ArrayBuffer<double> xyz;
  for (std::size_t i = 0; i < 5 * columns; ++i) xyz.push_back(static_cast<double>(i % 7) * 0.5);
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{5, columns}, xyz));
  if (choice % 4 == 3) return m;
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{3, 4});
  if (choice % 4 >= 1) {
    for (const auto& f : {std::vector<std::uint64_t>{0, 1, 2}, {0, 4, 1}, {1, 4, 2}, {2, 4, 0}}) m.add_element(ElementType::PGON, f);
    m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 1, 2, s, 1, 0, 4, s, 1, 4, 2, s, 2, 4, 0});
  }
  if (choice % 4 == 2) m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 3, 2});
  return m;
}

// What a written and read-back mesh keeps: the nodes, every block but the polyhedra as it was,
// and as many polyhedra when the polygons they need were written (faces come back as the
// polygons' nodes, so their rows may differ).
bool same_after_round_trip(const mesh::UMeshBase& a, const mesh::UMeshBase& b) {
  if (!fuzz::same_bits(a.coords.get(), b.coords.get())) return false;
  for (const auto t : mesh::kAllElementTypes) {
    const auto *x = a.block(t), *y = b.block(t);
    if (t == mesh::ElementType::PHED) {
      if (x && a.block(mesh::ElementType::PGON) && (!y || x->len() != y->len())) return false;
    } else if (!x != !y || (x && !(x->connectivity == y->connectivity))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::set_up_library();
  io::hdf5::MemoryFiles files;
#ifdef VELKRAN_FUZZ_WHOLE_FILE
  files.put("input.cgns", fuzz::whole_file(data, size));
#else
  static fuzz::StartFiles starts([](const std::string& path, std::uint8_t choice) {
    return io::cgns_io::write(path, base_mesh(choice));
  });
  fuzz::Bytes in(data, size);
  const auto& start = starts.get(in.byte());
  files.put("input.cgns", fuzz::edit(start, in, {kNames, kAttrs, kTexts}));
#endif
  std::variant<mesh::UMeshBase, io::VelkranIOError> result = io::parse_error("");
  try {
    result = io::cgns_io::read("input.cgns");
  } catch (const mesh::Stop&) {
    return 0;  // the reader's stops: ranges, connectivities and offsets that do not fit each other
  }
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return 0;
  const auto& m = std::get<mesh::UMeshBase>(result);
  fuzz::walk(m);
  static fuzz::CheckedMeshes checked;
  if (checked.contains(m)) return 0;
  if (auto err = io::cgns_io::write("again.cgns", m)) {
    // Faces of polygons that the file's polygon section did not list are no polygon of the mesh;
    // cells of a higher dimension than the coordinates make a base no reader accepts.
    if (!err->is<io::VelkranIOError::InvalidMesh>()) __builtin_trap();
  } else {
    auto back = io::cgns_io::read("again.cgns");
    if (!std::holds_alternative<mesh::UMeshBase>(back) || !same_after_round_trip(m, std::get<mesh::UMeshBase>(back))) {
      __builtin_trap();
    }
  }
  checked.add(m);
  return 0;
}
