// Small HDF5 files as VTKHDF input: the bytes choose a sound VTKHDF file written by us, then edit a
// copy of it in memory (fuzz_hdf5_edit.h) before the VTKHDF reader reads it; built as the
// whole-file target (VELKRAN_FUZZ_WHOLE_FILE), the bytes are the file itself. The reader must give
// an error, one of its stops, or a sound mesh that writes and reads back the same.
#include <hdf5.h>

#include <string>

#include "fuzz_check.h"
#include "fuzz_hdf5_edit.h"
#ifdef VELKRAN_FUZZ_WHOLE_FILE
#include "fuzz_hdf5_file.h"
#endif
#include "io/vtkhdf/hdfvtk_read.h"
#include "io/vtkhdf/hdfvtk_write.h"
#include "mesh/stop.h"

using namespace velkran;

namespace {

const char* const kNames[] = {"VTKHDF", "Points", "Types", "Offsets", "Connectivity", "NumberOfPoints", "NumberOfCells",
                              "NumberOfConnectivityIds", "FaceConnectivity", "FaceOffsets", "PolyhedronToFaces",
                              "PolyhedronOffsets", "NumberOfFaces", "NumberOfFaceConnectivityIds",
                              "NumberOfPolyhedronToFaceIds", "Steps", "Block0", "Assembly", "x"};
const char* const kAttrs[] = {"Type", "Version", "x"};
const char* const kTexts[] = {"UnstructuredGrid", "PartitionedDataSetCollection", "MultiBlockDataSet", "ImageData", ""};

mesh::UMeshBase base_mesh(std::uint8_t choice) {
  using mesh::ElementType;
  const auto s = mesh::kFaceSeparator;
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{5, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1}));
  if (choice % 4 == 3) return m;
  m.element_blocks.emplace(ElementType::TRI3, mesh::ElementBlockBase::new_regular(
                                                  ElementType::TRI3, mesh::ArrayU64(mesh::Shape{2, 3}, {0, 1, 2, 1, 3, 2})));
  if (choice % 4 >= 1) {
    m.element_blocks.emplace(ElementType::PGON, mesh::ElementBlockBase::new_poly(ElementType::PGON, mesh::ArrayU64::from_vec({0, 1, 3, 2}),
                                                                                 mesh::ArrayU64::from_vec({4})));
    m.element_blocks.emplace(ElementType::PHED,
                             mesh::ElementBlockBase::new_poly(
                                 ElementType::PHED, mesh::ArrayU64::from_vec({0, 1, 2, s, 0, 4, 1, s, 1, 4, 2, s, 2, 4, 0}),
                                 mesh::ArrayU64::from_vec({15})));
  }
  if (choice % 4 == 2) {
    m.element_blocks.emplace(ElementType::VERTEX,
                             mesh::ElementBlockBase::new_regular(ElementType::VERTEX, mesh::ArrayU64(mesh::Shape{1, 1}, {4})));
  }
  return m;
}

// Points are written with three coordinates: a mesh read with other columns comes back with
// three, its blocks unchanged but for the empty faces of its polyhedra.
bool same_after_round_trip(const mesh::UMeshBase& read, const mesh::UMeshBase& b) {
  const auto a = fuzz::without_empty_faces(read);
  if (a.coords.dim(1) == 3) return fuzz::same_mesh(a, b);
  if (b.coords.dim(0) != a.coords.dim(0) || b.coords.dim(1) != 3) return false;
  return fuzz::same_mesh(mesh::UMeshBase(b.coords, a.element_blocks), b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::set_up_library();
  io::hdf5::MemoryFiles files;
#ifdef VELKRAN_FUZZ_WHOLE_FILE
  files.put("input.vtkhdf", fuzz::whole_file(data, size));
#else
  static fuzz::StartFiles starts([](const std::string& path, std::uint8_t choice) {
    return io::hdfvtk_io::write(path, base_mesh(choice));
  });
  fuzz::Bytes in(data, size);
  const auto& start = starts.get(in.byte());
  files.put("input.vtkhdf", fuzz::edit(start, in, {kNames, kAttrs, kTexts}));
#endif
  std::variant<mesh::UMeshBase, io::VelkranIOError> result = io::parse_error("");
  try {
    result = io::hdfvtk_io::read("input.vtkhdf");
  } catch (const mesh::Stop&) {
    return 0;  // the reader's stop: a cell of the wrong node count
  }
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return 0;
  const auto& m = std::get<mesh::UMeshBase>(result);
  fuzz::walk(m);
  static fuzz::CheckedMeshes checked;
  if (checked.contains(m)) return 0;
  if (io::hdfvtk_io::write("again.vtkhdf", m)) __builtin_trap();
  auto back = io::hdfvtk_io::read("again.vtkhdf");
  if (!std::holds_alternative<mesh::UMeshBase>(back) || !same_after_round_trip(m, std::get<mesh::UMeshBase>(back))) {
    __builtin_trap();
  }
  checked.add(m);
  return 0;
}
