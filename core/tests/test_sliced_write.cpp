#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

#include "cgns_fixtures.h"
#include "io/file_access.h"
#include "io/hdf5/memory_files.h"
#include "io/hdf5/objects.h"
#include "io/mesh_io.h"
#include "io/slices.h"
#include "io/vtk/vtk_file.h"
#include "io/vtk/vtk_io.h"

using namespace velkran::testing;
namespace io = velkran::io;
namespace hdf5 = velkran::io::hdf5;

namespace {

// The cube of the CGNS tests with its node numbers spread over more blocks: an empty SEG2 block,
// the cube once more as HEX8 (whose node order MED permutes), and two more polyhedra, one with
// empty faces (a separator first, two in a row, one last) and one without any value.
UMeshBase sliced_cube() {
  const auto s = kFaceSeparator;
  auto m = cube_mesh();
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, ArrayU64(Shape{0, 2})));
  m.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{s, 0, 3, 2, 1, s, s, 4, 5, 6, 7, s});
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{});
  return m;
}

// Every dataset of an HDF5 file with its dimensions and values, one line each.
void dump_group(const hdf5::Group& group, const std::string& path, std::string& out) {
  for (const auto& name : group.member_names()) {
    if (const auto sub = group.try_open_group(name)) {
      dump_group(*sub, path + "/" + name, out);
    } else if (const auto dataset = group.try_open_dataset(name)) {
      out += fmt::format("{} {}:", path + "/" + name, fmt::join(dataset->dims(), "x"));
      for (const double v : dataset->read<double>()) out += fmt::format(" {}", v);
      out += '\n';
    }
  }
}

// The file a write of `m` makes, as text: the VTU file itself, or the datasets of an HDF5 file.
std::string written(const std::string& ext, const UMeshBase& m) {
  if (ext == "vtu") {
    io::TextSink sink;
    if (auto err = io::vtk_io::write_to(sink, io::vtk::Form::Xml, m)) ADD_FAILURE() << debug_string(*err);
    return sink.take();
  }
  hdf5::MemoryFiles files;
  const std::string path = "m." + ext;
  if (auto err = io::write(path, m)) ADD_FAILURE() << debug_string(*err);
  std::string out;
  dump_group(hdf5::File::open(path), "", out);
  return out;
}

struct SliceCase {
  const char* ext;
  const char* mesh;
  std::function<UMeshBase()> make;
};

void PrintTo(const SliceCase& c, std::ostream* os) { *os << c.ext << " " << c.mesh; }

class SlicedWrite : public ::testing::TestWithParam<SliceCase> {};

}  // namespace

// Slices of every length up to past the longest array of the mesh put slice boundaries inside,
// at the edges of and between the blocks, rows and faces: the file stays what one slice of
// everything makes.
TEST_P(SlicedWrite, EverySliceLengthWritesTheSameFile) {
  const auto m = GetParam().make();
  const auto whole = written(GetParam().ext, m);
  for (std::size_t length = 1; length <= 40; ++length) {
    const io::ScopedSliceValues slices(length);
    EXPECT_EQ(written(GetParam().ext, m), whole) << "slices of " << length << " values";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SlicedWrite,
                         ::testing::Values(SliceCase{"med", "cube", sliced_cube}, SliceCase{"cgns", "cube", sliced_cube},
                                           SliceCase{"vtkhdf", "cube", sliced_cube}, SliceCase{"vtu", "cube", sliced_cube},
                                           SliceCase{"med", "planar", two_tris_and_a_quad},
                                           SliceCase{"vtkhdf", "planar", two_tris_and_a_quad}),
                         [](const auto& info) { return std::string(info.param.ext) + "_" + info.param.mesh; });
