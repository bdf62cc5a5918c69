/*
 * Checks the CGNS export by writing meshes through the fixtures' write_cgns_file or io::write,
 * then reading the stored HDF5 datasets back by node path. data_of opens each node's " data"
 * child, so every expectation compares raw stored arrays: section headers, element ranges, start
 * offsets, connectivity, and the Base and Zone sizes. Refused meshes are checked for their error
 * text and for leaving an existing file untouched. The string attribute writer is checked for its
 * capacity and ASCII rules.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cgns_fixtures.h"
#include "io/cgns/cgns_node.h"
#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/mesh_io.h"

using namespace velkran::testing;
namespace io = velkran::io;
namespace hdf5 = velkran::io::hdf5;

namespace {

template <class T>
std::vector<T> data_of(const std::string& path, const std::string& node) {
  // Opens the file afresh on every call; the leading space in " data" is part of the child's name.
  // The tests read int32 for section headers and Base, and int64 for the zone, ranges, offsets and
  // connectivity.
  return hdf5::File::open(path).open_dataset(node + "/ data").read<T>().to_vec();
}

using I64 = std::vector<std::int64_t>;
using I32 = std::vector<std::int32_t>;

}  // namespace

// cube_mesh holds one triangle, six polygons and one polyhedron. Element numbers run on from block
// to block: 1, then 2 to 7, then 8. The polyhedron names its faces by those PGON numbers.
TEST(CgnsWrite, ElementNumbersRunAcrossTheBlocksAndFacesNameTheirPolygons) {
  TempDir dir;
  const auto path = write_cgns_file(dir, cube_mesh());
  EXPECT_EQ(data_of<std::int32_t>(path, kZone + "/TRI3"), (I32{5, 0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/TRI3/ElementRange"), (I64{1, 1}));
  // Node indices are stored one-based, so nodes 0, 1, 2 become 1, 2, 3.
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/TRI3/ElementConnectivity"), (I64{1, 2, 3}));
  EXPECT_EQ(data_of<std::int32_t>(path, kZone + "/PGON"), (I32{22, 0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementRange"), (I64{2, 7}));
  // Offsets accumulate node counts: six quadrilaterals add 4 each, giving seven entries from 0 to
  // 24.
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementStartOffset"), (I64{0, 4, 8, 12, 16, 20, 24}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementConnectivity"),
            (I64{1, 4, 3, 2, 5, 6, 7, 8, 1, 2, 6, 5, 2, 3, 7, 6, 3, 4, 8, 7, 4, 1, 5, 8}));
  EXPECT_EQ(data_of<std::int32_t>(path, kZone + "/PHED"), (I32{23, 0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementRange"), (I64{8, 8}));
  // Faces as stored or rotated are positive, reversed ones negative.
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementConnectivity"), (I64{2, 3, -4, 5, -6, 7}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementStartOffset"), (I64{0, 6}));
  // Base holds the cell dimension followed by the number of coordinate columns.
  EXPECT_EQ(data_of<std::int32_t>(path, "/Base"), (I32{3, 3}));
  // Zone holds the node count, the count of highest-dimension cells, and 0.
  EXPECT_EQ(data_of<std::int64_t>(path, kZone), (I64{8, 1, 0}));
}

TEST(CgnsWrite, FacesWithTheNodesOfTwoPolygonsNameTheLaterOne) {
  TempDir dir;
  const auto s = kFaceSeparator;
  UMeshBase m(cube_nodes());
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{2, 1, 0});
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{0, 1});
  // Empty pieces between separators are no face; a face of two nodes is always positive.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{s, 1, 2, 0, s, s, 1, 0, s});
  const auto path = write_cgns_file(dir, m);
  // PGON entries are elements 1 to 3. Face 1, 2, 0 rotates the first and reverses the second; the
  // later one wins, giving -2. Face 1, 0 reverses the two-node polygon yet stays +3.
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementConnectivity"), (I64{-2, 3}));
}

// An empty block's range is {next, next - 1}, so it takes no number. Here TRI3 and PGON get {1,
// 0}, HEX8 gets {1, 1}, and PHED, also empty, gets {2, 1}.
TEST(CgnsWrite, EmptyBlocksKeepTheirSectionAndUseNoNumber) {
  TempDir dir;
  UMeshBase m(cube_nodes());
  // A regular block of zero rows with three nodes each.
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({0, 3}, {})));
  m.element_blocks.emplace(ElementType::PGON,
                           ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({}), ArrayU64::from_vec({})));
  m.element_blocks.emplace(ElementType::PHED,
                           ElementBlockBase::new_poly(ElementType::PHED, ArrayU64::from_vec({}), ArrayU64::from_vec({})));
  m.add_element(ElementType::HEX8, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7});
  const auto path = write_cgns_file(dir, m);
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/TRI3/ElementRange"), (I64{1, 0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/TRI3/ElementConnectivity"), I64{});
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementRange"), (I64{1, 0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementStartOffset"), (I64{0}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/HEX8/ElementRange"), (I64{1, 1}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementRange"), (I64{2, 1}));
  EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PHED/ElementStartOffset"), (I64{0}));
}

// Polygons held in rows of one width start every `width` entries, also when the rows are empty.
TEST(CgnsWrite, PolygonsInRowsStartEveryRowWidth) {
  TempDir dir;
  // Width 0 makes three empty rows, so every offset stays 0.
  for (const std::size_t width : {4u, 0u}) {
    UMeshBase m(cube_nodes());
    std::vector<std::uint64_t> rows(3 * width);
    // The i % 8 keeps every node index within the cube's eight nodes.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i % 8;
    m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_regular(ElementType::PGON, u64s({3, width}, rows)));
    const auto path = write_cgns_file(dir, m);
    const std::int64_t w = static_cast<std::int64_t>(width);
    EXPECT_EQ(data_of<std::int64_t>(path, kZone + "/PGON/ElementStartOffset"), (I64{0, w, 2 * w, 3 * w})) << width;
  }
}

TEST(CgnsWrite, BaseAndZoneSizes) {
  TempDir dir;
  struct Case {
    const char* label;
    UMeshBase mesh;
    I32 base;
    I64 zone;
  };
  // The mesh is taken by value, so each case extends its own copy and plane stays node-only.
  const auto with = [](UMeshBase m, ElementType t, std::vector<std::uint64_t> nodes) {
    m.add_element(t, nodes);
    return m;
  };
  const UMeshBase plane(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  const std::vector<Case> cases = {
      {"NoBlock3d", UMeshBase(cube_nodes()), {3, 3}, {8, 0, 0}},
      // Without blocks the cell dimension follows the coordinates.
      {"NoBlock2d", plane, {2, 2}, {3, 0, 0}},
      // Vertices alone make a zone of cell dimension 1, with no cell of that dimension.
      {"Vertices", with(plane, ElementType::VERTEX, {1}), {1, 2}, {3, 0, 0}},
      {"Segments3d", with(UMeshBase(cube_nodes()), ElementType::SEG2, {0, 6}), {1, 3}, {8, 1, 0}},
      // The cell count counts the cells of the highest dimension; unused nodes are counted.
      {"Mixed", with(with(UMeshBase(cube_nodes()), ElementType::SEG2, {0, 6}), ElementType::TRI3, {0, 1, 2}), {2, 3}, {8, 1, 0}},
  };
  for (const auto& c : cases) {
    // Each case writes its own file name, so cases sharing dir don't overwrite one another.
    const auto path = write_cgns_file(dir, c.mesh, std::string(c.label) + ".cgns");
    EXPECT_EQ(data_of<std::int32_t>(path, "/Base"), c.base) << c.label;
    EXPECT_EQ(data_of<std::int64_t>(path, kZone), c.zone) << c.label;
    // The zone sizes are stored as three rows of one column.
    EXPECT_EQ(hdf5::File::open(path).open_dataset(kZone + "/ data").dims(), (std::vector<std::size_t>{3, 1}));
  }
}

TEST(CgnsWrite, RefusedMeshesKeepTheTarget) {
  TempDir dir;
  struct Case {
    const char* label;
    UMeshBase mesh;
    std::string error;
  };
  auto quadratic = cube_mesh();
  quadratic.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  auto lonely = cube_mesh();
  // The polyhedron keeps its faces, but no polygon is left for them to name.
  lonely.element_blocks.erase(ElementType::PGON);
  auto stray = cube_mesh();
  // Its nodes 0, 1, 2 match no polygon of the cube's PGON block.
  stray.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 1, 2});
  const std::vector<Case> cases = {
      {"Quadratic", quadratic, R"(InvalidMesh("unsupported ElementType for CGNS export: TRI6"))"},
      {"Spline", [] {
         UMeshBase m(cube_nodes());
         m.add_element(ElementType::SPLINE, std::vector<std::uint64_t>{0, 1, 2});
         return m;
       }(),
       R"(InvalidMesh("unsupported ElementType for CGNS export: SPLINE"))"},
      {"PolyhedraWithoutPolygons", lonely, R"(InvalidMesh("PHED face is not present in the PGON block"))"},
      {"FaceWithoutPolygon", stray, R"(InvalidMesh("PHED face is not present in the PGON block"))"},
      {"VolumesInAPlane", [] {
         // Four points in two columns cannot hold a cell of dimension 3.
         UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 0, 1, 1, 1}));
         m.add_element(ElementType::TET4, std::vector<std::uint64_t>{0, 1, 2, 3});
         return m;
       }(),
       R"(InvalidMesh("CGNS files need at least as many coordinate columns as the cell dimension: the mesh has 2 for cells of dimension 3"))"},
      {"NoColumns", UMeshBase(f64s({2, 0}, {})),
       R"(InvalidMesh("CGNS files need at least as many coordinate columns as the cell dimension: the mesh has 0 for cells of dimension 1"))"},
      {"FourColumns", UMeshBase(f64s({1, 4}, {1, 2, 3, 4})),
       R"(InvalidMesh("CGNS files hold at most 3 coordinate columns, the mesh has 4"))"},
  };
  const auto path = dir.path("m.cgns");
  // Each refused write below must leave this content unchanged.
  write_file(path, "old");
  for (const auto& c : cases) {
    const auto err = io::write(path, c.mesh);
    ASSERT_TRUE(err) << c.label;
    EXPECT_EQ(debug_string(*err), c.error) << c.label;
    EXPECT_EQ(read_file(path), "old") << c.label;
  }
  // Too many columns are refused before any file is made.
  EXPECT_TRUE(io::write(dir.path("new.cgns"), cases.back().mesh));
  // The write above returned an error, and no file was left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path("new.cgns")));
}

TEST(CgnsWrite, StringAttributesRefuseWhatDoesNotFit) {
  TempDir dir;
  const auto refused = [&](std::string_view value, std::size_t capacity) {
    // Every call writes a.h5 anew and returns either the error text or "<written>".
    const auto err = hdf5::write_new_file(dir.path("a.h5"), [&](hdf5::File& f) { io::cgns_io::write_str_attr(f, "label", value, capacity); });
    return err ? debug_string(*err) : std::string("<written>");
  };
  // "Zone_t" has six bytes, so capacity 6 fits exactly and 5 is one short.
  EXPECT_EQ(refused("Zone_t", 6), "<written>");
  EXPECT_EQ(refused("Zone_t", 5),
            R"(Encode("invalid attribute 'label': string error: insufficient capacity for fixed sized string"))");
  // The room is ample; the refusal comes from the third byte, which is above 127.
  EXPECT_EQ(refused("Zo\xC3\xA9", 33), R"(Encode("invalid attribute 'label': string error: the byte at index 2 is not ASCII"))");
}
