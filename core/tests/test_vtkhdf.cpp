/*
 * Tests the VTKHDF writer and reader of the mesh io layer. Most tests write a mesh with
 * hdfvtk_io::write and reopen the file as a RawFile to move, copy, remove or overwrite groups,
 * attributes and datasets. They then read it back and compare it with same_mesh, with the text of
 * the returned error, or with the text of a stop. Write tests check the datasets under the VTKHDF
 * group one by one. Read tests cover collections and their warnings, partitions with local
 * numbering, polyhedron faces given in face arrays or between -1 separators, and a parametrized
 * suite of malformed files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "hdf5_fixtures.h"
#include "io/hdf5/objects.h"
#include "io/mesh_io.h"
#include "io/vtk/vtk_io.h"
#include "io/vtkhdf/hdfvtk_read.h"
#include "io/vtkhdf/hdfvtk_write.h"
#include "io_fixtures.h"

using namespace velkran::testing;
namespace io = velkran::io;
namespace hdf5 = velkran::io::hdf5;

namespace {

// Short name for the separator that splits a polyhedron row into faces; the tests below show the
// writer skipping the empty faces that stray separators make, and the reader putting separators
// only between faces.
const auto S = kFaceSeparator;

// One element of each of the eight types with a VTK code, on the 64 nodes of `every_type_mesh`;
// families 0, no fields, as a read gives them back.
UMeshBase vtk_types_mesh() {
  auto m = every_type_mesh(2);
  // Drops every element type for which vtk_code gives no code, since a write refuses a non-empty
  // block of such a type, as UnsupportedTypeFailsAndKeepsTheTarget shows.
  for (auto t : kAllElementTypes) {
    if (!io::vtk_io::vtk_code(t)) m.element_blocks.erase(t);
  }
  return UMeshBase::to_shared(m);
}

// A failed write is recorded as a non-fatal test failure and the path is still returned, so the
// caller goes on and its later checks report on whatever the file holds.
std::string write_vtkhdf(const TempDir& dir, const UMeshBase& m, const std::string& name = "m.vtkhdf") {
  const auto path = dir.path(name);
  if (auto err = io::hdfvtk_io::write(path, m)) ADD_FAILURE() << "write failed: " << debug_string(*err);
  return path;
}

// Goes to the VTKHDF reader directly, not through the extension-based io::read, and unwraps its
// result with expect_mesh.
UMeshBase read_back(const std::string& path) { return expect_mesh(io::hdfvtk_io::read(path)); }

// Turns the grid file at `path` into a collection: an untyped member "a_untyped", the grid as
// member `grid`, and its copy `broken` without "Types", which fails when it is read.
RawFile grid_collection(const std::string& path, const std::string& grid, const std::string& broken) {
  auto f = RawFile::open(path);
  // The grid group is moved out of the way so a new, empty /VTKHDF can become the collection root;
  // the grid is then moved back in below it under `grid`.
  f.move("/VTKHDF", "/grid");
  f.group("/VTKHDF");
  // A fixed-length string of 28 characters, exactly the length of the text; the other fixed-length
  // "Type" attributes in this file also pass the text's length, 9 for ImageData and 17 for
  // MultiBlockDataSet.
  f.string_attr("/VTKHDF", "Type", "PartitionedDataSetCollection", 28);
  // A group with no "Type" at all; the tests give members letter prefixes, and their expectations
  // take the first grid in that alphabetical order.
  f.group("/VTKHDF/a_untyped");
  f.move("/grid", "/VTKHDF/" + grid);
  f.copy("/VTKHDF/" + grid, "/VTKHDF/" + broken);
  // Without "Types" this member fails when opened as a grid, so a read that still succeeds shows
  // it was never taken as the grid.
  f.remove("/VTKHDF/" + broken + "/Types");
  return f;
}

template <class T>
std::vector<T> dataset(const std::string& path, const std::string& name) {
  // Opens the file afresh for each call and reads the whole dataset at `name`, converted to T.
  return hdf5::File::open(path).open_dataset(name).read<T>().to_vec();
}

// Writes `v` as a one-dimensional dataset of little-endian 64-bit integers; the edits use it both
// to add datasets and to replace the file's own arrays with new contents and lengths.
void set_i64(RawFile& f, const std::string& path, std::vector<std::int64_t> v) {
  const hsize_t n = v.size();
  f.dataset<std::int64_t>(path, v, {n}, H5T_STD_I64LE);
}

// A TRI3 and a QUAD4, or with `polyhedron` a TRI3 and a tetrahedron as PHED, on four nodes.
UMeshBase four_node_mesh(bool polyhedron = false) {
  // Four points, and 7 connectivity ids either way: 3 + 4 for TRI3 and QUAD4, or 3 + the
  // tetrahedron's 4 distinct points, with Offsets {0, 3, 7}. With the polyhedron the face arrays
  // hold 4 faces of 3 ids, 12 in all, with FaceOffsets {0, 3, 6, 9, 12} and PolyhedronOffsets {0,
  // 0, 4}; the error texts of the refused files count from these numbers.
  UMeshBase m(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  if (polyhedron) {
    m.add_element(ElementType::PHED, tet_phed_row());
  } else {
    m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  }
  return m;
}

// The file of `four_node_mesh`, then changed by `edit`.
template <class F>
std::string edited(const TempDir& dir, F&& edit, bool polyhedron = false) {
  // Each call writes the same default file name, so a second call in one test overwrites the file
  // of the first.
  const auto path = write_vtkhdf(dir, four_node_mesh(polyhedron));
  auto raw = RawFile::open(path);
  // `raw` goes out of scope when the function returns, so every edit is made before the caller
  // reads `path`.
  edit(raw);
  return path;
}

}  // namespace

TEST(VtkhdfWrite, ArraysOfTheGrid) {
  TempDir dir;
  // Five points; the cells are added as PHED, QUAD4, TRI3, TRI3, but the file lists them grouped
  // by type.
  UMeshBase m(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1}));
  m.add_element(ElementType::PHED, tet_phed_row());
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 3, 2});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{1, 3, 2});
  const auto path = write_vtkhdf(dir, m);
  const std::string g = "VTKHDF/";
  using I64 = std::vector<std::int64_t>;
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfPoints"), (I64{5}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfCells"), (I64{4}));
  // 14 ids: 3 for each triangle, 4 for the quad and the 4 distinct points of the tetrahedron.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfConnectivityIds"), (I64{14}));
  // VTK cell codes: 5 for each triangle, 9 for the quad, 42 for the polyhedron; the triangles come
  // first and the polyhedron last, whatever the order of insertion.
  EXPECT_EQ(dataset<std::uint8_t>(path, g + "Types"), (std::vector<std::uint8_t>{5, 5, 9, 42}));
  // One more entry than cells, starting at 0, each a running sum of cell lengths: 0, 0+3, 3+3,
  // 6+4, 10+4.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "Offsets"), (I64{0, 3, 6, 10, 14}));
  // A polyhedron's cell connectivity holds its distinct points, its faces are in the face arrays.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "Connectivity"), (I64{0, 1, 2, 1, 3, 2, 0, 1, 3, 2, 0, 1, 2, 3}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfFaces"), (I64{4}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfFaceConnectivityIds"), (I64{12}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfPolyhedronToFaceIds"), (I64{4}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "FaceConnectivity"), (I64{0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "FaceOffsets"), (I64{0, 3, 6, 9, 12}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "PolyhedronToFaces"), (I64{0, 1, 2, 3}));
  // One entry per cell plus one: the three other cells take no faces, so the offset stays 0 until
  // the polyhedron adds its 4.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "PolyhedronOffsets"), (I64{0, 0, 0, 0, 4}));
  // The read restores the original mesh, including the PHED row rebuilt from the face arrays.
  EXPECT_TRUE(same_mesh(read_back(path), m));
}

// Stray separators (leading, trailing, doubled, a row of separators only) give VTK no empty face:
// the face counts and offsets cover the non-empty faces only.
TEST(VtkhdfWrite, StraySeparatorsMakeNoFace) {
  TempDir dir;
  UMeshBase m(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  // Leading, trailing and doubled separators around the same four faces as the clean row below.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{S, 0, 2, 1, S, 0, 1, 3, S, S, 1, 2, 3, S, 0, 3, 2, S});
  // A row of separators only, which is written as a polyhedron with no faces.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{S, S});
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 0, 3, 2, S});
  const auto path = write_vtkhdf(dir, m);
  const std::string g = "VTKHDF/";
  using I64 = std::vector<std::int64_t>;
  // 8 faces: 4 for each tetrahedron row and none for the separator-only row.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfFaces"), (I64{8}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfFaceConnectivityIds"), (I64{24}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "NumberOfPolyhedronToFaceIds"), (I64{8}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "FaceConnectivity"),
            (I64{0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2, 0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "FaceOffsets"), (I64{0, 3, 6, 9, 12, 15, 18, 21, 24}));
  EXPECT_EQ(dataset<std::int64_t>(path, g + "PolyhedronToFaces"), (I64{0, 1, 2, 3, 4, 5, 6, 7}));
  // The TRI3 comes first with no faces, then the three polyhedra with 4, 0 and 4 faces, as running
  // sums.
  EXPECT_EQ(dataset<std::int64_t>(path, g + "PolyhedronOffsets"), (I64{0, 0, 4, 4, 8}));
  const auto back = read_back(path);
  const auto& rows = back.element_blocks.at(ElementType::PHED).connectivity.poly();
  // The offsets of a poly block hold each row's end: a tetrahedron row is 12 ids plus 3 separators
  // between its 4 faces, 15; the empty polyhedron ends where it starts.
  EXPECT_EQ(rows.offsets.to_vec(), (std::vector<std::uint64_t>{15, 15, 30}));
  // The read puts separators only between faces, so the stray ones of the written rows are gone.
  const std::vector<std::uint64_t> tet = {0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 0, 3, 2};
  std::vector<std::uint64_t> both = tet;
  both.insert(both.end(), tet.begin(), tet.end());
  EXPECT_EQ(rows.data.to_vec(), both);
}

TEST(VtkhdfWrite, EveryTypeWithACellCodeRoundTrips) {
  TempDir dir;
  const auto m = vtk_types_mesh();
  // The generic io::write and io::read are given an upper-case extension and still give a file
  // that round-trips every type with a VTK code.
  ASSERT_FALSE(io::write(dir.path("m.VTKHDF"), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("m.VTKHDF"))), m));
}

TEST(VtkhdfWrite, PointsAlwaysHaveThreeColumns) {
  TempDir dir;
  struct Case {
    std::size_t columns;
    std::vector<double> in, out;
  };
  // One column is padded with two zeros and two columns with one; four columns lose their last, so
  // rows {1, 2, 3, 4} and {5, 6, 7, 8} read back as {1, 2, 3} and {5, 6, 7}.
  for (const auto& c : {Case{1, {1, 2}, {1, 0, 0, 2, 0, 0}}, Case{2, {1, 2, 3, 4}, {1, 2, 0, 3, 4, 0}},
                        Case{4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}}}) {
    const auto path = write_vtkhdf(dir, UMeshBase(f64s({2, c.columns}, c.in)));
    EXPECT_EQ(read_back(path).coords, f64s({2, 3}, c.out)) << c.columns;
  }
  // A transposed view is written by its logical rows.
  const auto columns = f64s({3, 2}, {1, 2, 3, 4, 5, 6});
  // The transpose of the 3 by 2 array has the logical rows {1, 3, 5} and {2, 4, 6}, and these are
  // read back, not the order in storage.
  const auto path = write_vtkhdf(dir, UMeshBase(columns.transposed()));
  EXPECT_EQ(read_back(path).coords, f64s({2, 3}, {1, 3, 5, 2, 4, 6}));
}

TEST(VtkhdfWrite, UnsupportedTypeFailsAndKeepsTheTarget) {
  TempDir dir;
  const auto path = dir.path("m.vtkhdf");
  // Existing content at the target, which a failed write must leave as it was.
  write_file(path, "old");
  auto m = vtk_types_mesh();
  // TRI6 has no VTK code, so this non-empty block makes the write fail with an Encode error.
  m.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  const auto err = io::write(path, m);
  ASSERT_TRUE(err);
  EXPECT_EQ(debug_string(*err), R"(Encode("Unsupported ElementType for VTKHDF: TRI6"))");
  EXPECT_EQ(read_file(path), "old");
  // An empty block of such a type holds no cell to refuse.
  m.element_blocks.at(ElementType::TRI6) = ElementBlockBase::new_regular(ElementType::TRI6, u64s({0, 6}, {}));
  EXPECT_FALSE(io::write(path, m));
}

TEST(VtkhdfRead, CollectionsGiveTheirFirstGridMember) {
  TempDir dir;
  const auto grid = vtk_types_mesh();
  const auto path = write_vtkhdf(dir, grid);
  {
    // Members a_untyped, b_image, c_grid and the broken d_grid: in name order the first grid is
    // c_grid, so the untyped group and the image data are passed over and d_grid is never opened
    // as the grid.
    auto f = grid_collection(path, "c_grid", "d_grid");
    f.group("/VTKHDF/b_image");
    f.string_attr("/VTKHDF/b_image", "Type", "ImageData", 9);
  }
  EXPECT_TRUE(same_mesh(read_back(path), grid));
  {
    // A variable-length "Type" is as good as a fixed-length one.
    auto f = RawFile::open(path);
    // Overwrites the root's "Type" with a variable-length UTF-8 string.
    f.string_attr("/VTKHDF", "Type", "MultiBlockDataSet", H5T_VARIABLE, H5T_CSET_UTF8);
  }
  EXPECT_TRUE(same_mesh(read_back(path), grid));
}

// Each later member that is a grid is named in a warning once the first grid is read; later
// members that are no group or whose "Type" cannot be read are passed over, as they were before
// anything after the first grid was looked at.
TEST(VtkhdfRead, CollectionsWarnAboutEachFurtherGrid) {
  TempDir dir;
  const auto grid = vtk_types_mesh();
  const auto path = write_vtkhdf(dir, grid);
  {
    // c_grid, the copy without Types, is still named in a warning below: after the first grid,
    // further members are only looked at.
    auto f = grid_collection(path, "b_grid", "c_grid");  // c_grid is skipped unread
    // A dataset, not a group, passed over without a warning.
    set_i64(f, "/VTKHDF/d_dataset", {1});
    f.group("/VTKHDF/e_int_type");
    // A "Type" stored as an integer, which cannot be read as a string; passed over without a
    // warning.
    f.int_attr("/VTKHDF/e_int_type", "Type", 1, H5T_STD_I32LE);
    // A link into a file that does not exist, so the member cannot be opened; passed over.
    f.external_link("/VTKHDF/f_link", dir.path("missing.h5"), "/VTKHDF");
    // Image data is not a grid, so it gives no warning.
    f.group("/VTKHDF/g_image");
    f.string_attr("/VTKHDF/g_image", "Type", "ImageData", 9);
    // A name with a tab, which the warning prints quoted with the tab escaped, while plain names
    // are printed bare.
    f.copy("/VTKHDF/b_grid", "/VTKHDF/h\tgrid");
    f.copy("/VTKHDF/b_grid", "/VTKHDF/i_vlen");
    // A grid whose "Type" is variable-length still counts as a further grid.
    f.string_attr("/VTKHDF/i_vlen", "Type", "UnstructuredGrid", H5T_VARIABLE, H5T_CSET_UTF8);
  }
  ::testing::internal::CaptureStderr();
  auto m = read_back(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: VTKHDF collection member c_grid skipped: only the first grid is read\n"
            "warning: VTKHDF collection member \"h\\tgrid\" skipped: only the first grid is read\n"
            "warning: VTKHDF collection member i_vlen skipped: only the first grid is read\n");
  EXPECT_TRUE(same_mesh(m, grid));
  {
    // Without further grids, nothing is said.
    auto f = RawFile::open(path);
    // Removes the three further grids, leaving b_grid as the only grid.
    for (const char* name : {"/VTKHDF/c_grid", "/VTKHDF/h\tgrid", "/VTKHDF/i_vlen"}) f.remove(name);
  }
  ::testing::internal::CaptureStderr();
  m = read_back(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(same_mesh(m, grid));
  {
    // A first grid that cannot be read fails the read, and no member is named.
    auto f = RawFile::open(path);
    // c_grid is an intact copy and b_grid loses its Types; the read fails on b_grid before any
    // warning about c_grid.
    f.copy("/VTKHDF/b_grid", "/VTKHDF/c_grid");
    f.remove("/VTKHDF/b_grid/Types");
  }
  ::testing::internal::CaptureStderr();
  const auto text = error_text(io::hdfvtk_io::read(path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The error names the HDF5 call that failed to open the missing dataset; only its start is
  // compared.
  EXPECT_TRUE(text.starts_with("Hdf(H5Dopen2(): ")) << text;
}

namespace {

// One refused file: the edit applied to the four-node file and the error text the read must
// return.
struct Refused {
  const char* label;
  // A plain function pointer, so each case's edit is a lambda without captures.
  void (*edit)(RawFile&);
  std::string expected;     // the printed error; "{path}" stands for the file's path
  bool prefix = false;      // the expected text opens the error
  bool polyhedron = false;  // the file holds a polyhedron, not a quad
};

// Lets gtest print a case by its label in failure messages.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.label; }

class VtkhdfRefused : public ::testing::TestWithParam<Refused> {};

}  // namespace

TEST_P(VtkhdfRefused, WithAnIoError) {
  TempDir dir;
  // `polyhedron` picks which of the two four-node files the edit runs on.
  const auto path = edited(dir, GetParam().edit, GetParam().polyhedron);
  auto expected = GetParam().expected;
  // Replaces the first "{path}", 6 characters long, with the temporary file's path, which is known
  // only at run time.
  if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
  const auto text = error_text(io::hdfvtk_io::read(path));
  // Prefix cases are those whose message goes on with text the test does not pin down, such as the
  // HDF5 errors.
  if (GetParam().prefix) {
    EXPECT_TRUE(text.starts_with(expected)) << text;
  } else {
    EXPECT_EQ(text, expected);
  }
}

// Each case edits a freshly written four_node_mesh file and reads it with the VTKHDF reader. The
// numbers in the messages come from that file: 4 points, 2 cells, 7 connectivity ids and, for
// polyhedron cases, 4 faces and 12 face ids. A missing count array, as in FaceCountMissing, shows
// up as a count of 0 entries.
INSTANTIATE_TEST_SUITE_P(
    Files, VtkhdfRefused,
    ::testing::Values(
        Refused{"NoGroup", [](RawFile& f) { f.move("/VTKHDF", "/other"); }, R"(MalformedFile("Not a VTKHDF file"))"},
        Refused{"GroupIsADataset",
                [](RawFile& f) {
                  // The root name still exists, but as a dataset; the read treats it like a
                  // missing group.
                  f.remove("/VTKHDF");
                  set_i64(f, "/VTKHDF", {1});
                },
                R"(MalformedFile("Not a VTKHDF file"))"},
        Refused{"ImageData", [](RawFile& f) { f.string_attr("/VTKHDF", "Type", "ImageData", 9); },
                R"(MalformedFile("Cannot read {path}: Group should be of attribute `UnstructuredGrid`,\n        `PartitionedDataSetCollection` or `MultiblockDataSet`"))"},
        Refused{"CollectionWithoutGrid",
                [](RawFile& f) {
                  // The grid moves to /grid, outside the collection, so the collection's only
                  // member has no Type and the read gives the same message as for an ImageData
                  // root.
                  f.move("/VTKHDF", "/grid");
                  f.group("/VTKHDF");
                  f.string_attr("/VTKHDF", "Type", "MultiBlockDataSet", 17);
                  f.group("/VTKHDF/untyped");
                },
                R"(MalformedFile("Cannot read {path}: Group should be of attribute `UnstructuredGrid`,\n        `PartitionedDataSetCollection` or `MultiblockDataSet`"))"},
        Refused{"CollectionMemberIsADataset", [](RawFile& f) { f.string_attr("/VTKHDF", "Type", "MultiBlockDataSet", 17); },
                "Hdf(H5Gopen2(): ", true},
        Refused{"TypeMissing", [](RawFile& f) { f.remove("/VTKHDF"); f.group("/VTKHDF"); }, "Hdf(H5Aopen(): ", true},
        Refused{"TypeNotAString", [](RawFile& f) { f.int_attr("/VTKHDF", "Type", 1, H5T_STD_I32LE); },
                R"x(MalformedFile("Unexpected string type: Integer(U4)"))x"},
        Refused{"PointsOneDimensional",
                [](RawFile& f) { f.dataset<double>("/VTKHDF/Points", std::vector<double>(12), {12}, H5T_IEEE_F64LE); },
                "Hdf(ndim mismatch: expected 2, got 1)"},
        Refused{"OffsetsTwoDimensional",
                [](RawFile& f) { f.dataset<std::int64_t>("/VTKHDF/Offsets", {0, 3, 7, 0}, {2, 2}, H5T_STD_I64LE); },
                "Hdf(ndim mismatch: expected 1, got 2)"},
        Refused{"Wedge", [](RawFile& f) { f.dataset<std::int64_t>("/VTKHDF/Types", {5, 13}, {2}, H5T_STD_U8LE); },
                R"(MalformedFile("Unsupported VTK element code 13"))"},
        Refused{"CodeAbove32Bits",
                [](RawFile& f) { f.dataset<std::int64_t>("/VTKHDF/Types", {5, (std::int64_t{1} << 32) + 13}, {2}, H5T_STD_I64LE); },
                R"(MalformedFile("Unsupported VTK element code 13"))"},
        Refused{"NodePastThePoints", [](RawFile& f) { set_i64(f, "/VTKHDF/Connectivity", {0, 1, 4, 0, 1, 2, 3}); },
                R"(MalformedFile("VTKHDF cell 0 uses point 4 (entry 2 of Connectivity), outside the 4 points of the grid"))"},
        Refused{"NegativeNode", [](RawFile& f) { set_i64(f, "/VTKHDF/Connectivity", {0, 1, 2, 0, -2, 2, 3}); },
                R"(MalformedFile("VTKHDF cell 1 uses point -2 (entry 4 of Connectivity), outside the 4 points of the grid"))"},
        Refused{"SeparatorOutsideAPolyhedron",
                [](RawFile& f) { set_i64(f, "/VTKHDF/Connectivity", {0, 1, 2, 0, 1, -1, 3}); },
                R"(MalformedFile("VTKHDF cell 1 uses point -1 (entry 5 of Connectivity), outside the 4 points of the grid"))"},
        Refused{"PartitionCountsOfOtherLengths",
                [](RawFile& f) {
                  // Two points counts and two cell counts but one connectivity count; the message
                  // lists the lengths in the order points, cells, connectivity ids.
                  set_i64(f, "/VTKHDF/NumberOfPoints", {2, 2});
                  set_i64(f, "/VTKHDF/NumberOfCells", {1, 1});
                },
                R"(MalformedFile("VTKHDF partition counts differ in length: 2, 2 and 1 entries"))"},
        Refused{"PartitionCountsOverTheArrays",
                [](RawFile& f) {
                  // Partition 0 takes 2 of the 4 points, leaving 2 for partition 1, which claims
                  // 3.
                  set_i64(f, "/VTKHDF/NumberOfPoints", {2, 3});
                  set_i64(f, "/VTKHDF/NumberOfCells", {1, 1});
                  set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {3, 4});
                },
                R"(MalformedFile("VTKHDF partition 1 has 3 points, which need 3 entries of Points, but only 2 remain"))"},
        Refused{"PartitionCountNegative",
                [](RawFile& f) {
                  // A negative count is reported before any array is split into pieces.
                  set_i64(f, "/VTKHDF/NumberOfPoints", {2, 2});
                  set_i64(f, "/VTKHDF/NumberOfCells", {-1, 3});
                  set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {3, 4});
                },
                R"(MalformedFile("VTKHDF NumberOfCells of partition 0 is negative: -1"))"},
        Refused{"PartitionOffsetsShort",
                [](RawFile& f) {
                  // Points (2 + 2) and connectivity ids (3 + 4) add up, but each partition needs
                  // its cells plus one entries of Offsets, 2 + 2, while the file has 3: partition
                  // 0 takes 2 and leaves 1.
                  set_i64(f, "/VTKHDF/NumberOfPoints", {2, 2});
                  set_i64(f, "/VTKHDF/NumberOfCells", {1, 1});
                  set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {3, 4});
                },
                R"(MalformedFile("VTKHDF partition 1 has 1 cells, which need 2 entries of Offsets, but only 1 remain"))"},
        // One piece: the counts must match the arrays too.
        Refused{"MoreCellsThanTypes", [](RawFile& f) { set_i64(f, "/VTKHDF/NumberOfCells", {3}); },
                R"(MalformedFile("VTKHDF partition 0 has 3 cells, which need 3 entries of Types, but only 2 remain"))"},
        Refused{"FewerPointsThanTheArray", [](RawFile& f) { set_i64(f, "/VTKHDF/NumberOfPoints", {3}); },
                R"(MalformedFile("VTKHDF partitions use 3 of the 4 entries of Points"))"},
        Refused{"OffsetsShort", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, 3}); },
                R"(MalformedFile("VTKHDF partition 0 has 2 cells, which need 3 entries of Offsets, but only 2 remain"))"},
        Refused{"OffsetsShortWithoutCounts",
                [](RawFile& f) {
                  // With the counts removed the arrays form one piece, and the short Offsets give
                  // the same message as with counts.
                  for (const char* name : {"NumberOfPoints", "NumberOfCells", "NumberOfConnectivityIds"}) {
                    f.remove(std::string("/VTKHDF/") + name);
                  }
                  set_i64(f, "/VTKHDF/Offsets", {0, 3});
                },
                R"(MalformedFile("VTKHDF partition 0 has 2 cells, which need 3 entries of Offsets, but only 2 remain"))"},
        Refused{"TimeSteps",
                [](RawFile& f) {
                  // Counts with two entries that each name all 4 points, 2 cells and 7 ids, plus a
                  // Steps group; 4 + 4 points would overrun Points, so the time-step refusal comes
                  // before the counts are checked against the arrays.
                  set_i64(f, "/VTKHDF/NumberOfPoints", {4, 4});
                  set_i64(f, "/VTKHDF/NumberOfCells", {2, 2});
                  set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {7, 7});
                  f.group("/VTKHDF/Steps");
                },
                R"(MalformedFile("VTKHDF grids of several time steps are not supported"))"},
        // The polyhedron's faces: TRI3 {0, 1, 2}, then the tetrahedron's four faces of three nodes.
        Refused{"FaceArrayMissing", [](RawFile& f) { f.remove("/VTKHDF/PolyhedronToFaces"); }, "Hdf(H5Dopen2(): ", true, true},
        Refused{"FaceCountMissing", [](RawFile& f) { f.remove("/VTKHDF/NumberOfFaces"); },
                R"(MalformedFile("VTKHDF partition counts differ in length: 1, 1, 1, 0, 1 and 1 entries"))", false, true},
        Refused{"MoreFacesThanOffsets", [](RawFile& f) { set_i64(f, "/VTKHDF/NumberOfFaces", {5}); },
                R"(MalformedFile("VTKHDF partition 0 has 5 faces, which need 6 entries of FaceOffsets, but only 5 remain"))",
                false, true},
        Refused{"PolyhedronOffsetsShort", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronOffsets", {0, 4}); },
                R"(MalformedFile("VTKHDF partition 0 has 2 cells, which need 3 entries of PolyhedronOffsets, but only 2 remain"))",
                false, true},
        Refused{"PolyhedronFacesRunBackwards", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronOffsets", {0, 5, 4}); },
                R"(MalformedFile("VTKHDF polyhedron 1 has the faces from 5 to 4 of PolyhedronToFaces, which holds 4 for its piece"))",
                false, true},
        // Offsets end where what they index ends, checked before that is read.
        Refused{"PolyhedronOffsetsEndPastTheFaces", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronOffsets", {0, 0, 5}); },
                R"(MalformedFile("VTKHDF partition 0 ends its PolyhedronOffsets at 5, but has 4 polyhedron face ids"))",
                false, true},
        Refused{"FaceOffsetsEndBeforeTheIds", [](RawFile& f) { set_i64(f, "/VTKHDF/FaceOffsets", {0, 3, 6, 9, 11}); },
                R"(MalformedFile("VTKHDF partition 0 ends its FaceOffsets at 11, but has 12 face connectivity ids"))", false,
                true},
        Refused{"OffsetsEndBeforeTheConnectivity", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, 3, 6}); },
                R"(MalformedFile("VTKHDF partition 0 ends its Offsets at 6, but has 7 connectivity ids"))"},
        Refused{"OffsetsEndPastTheConnectivity", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, 3, 8}); },
                R"(MalformedFile("VTKHDF partition 0 ends its Offsets at 8, but has 7 connectivity ids"))"},
        Refused{"FaceNumberPastTheFaces", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronToFaces", {0, 1, 2, 4}); },
                R"(MalformedFile("VTKHDF polyhedron 1 uses face 4 (entry 3 of PolyhedronToFaces), outside the 4 faces )"
                R"(of its piece"))",
                false, true},
        // The library's conversion to unsigned would take a negative face number for face 0.
        Refused{"FaceNumberMinusOne", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronToFaces", {0, 1, 2, -1}); },
                R"(MalformedFile("VTKHDF polyhedron 1 uses face -1 (entry 3 of PolyhedronToFaces), outside the 4 faces )"
                R"(of its piece"))",
                false, true},
        Refused{"FaceNumberMinusSeven", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronToFaces", {0, -7, 2, 3}); },
                R"(MalformedFile("VTKHDF polyhedron 1 uses face -7 (entry 1 of PolyhedronToFaces), outside the 4 faces )"
                R"(of its piece"))",
                false, true},
        // Offsets are read signed: the library's conversion to unsigned takes a negative entry for 0.
        Refused{"OffsetsStartBelowZero", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {-1, 3, 7}); },
                R"(MalformedFile("VTKHDF Offsets entry 0 is negative: -1"))"},
        Refused{"OffsetNegative", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, -3, 7}); },
                R"(MalformedFile("VTKHDF Offsets entry 1 is negative: -3"))"},
        Refused{"OffsetMostNegative",
                [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, std::numeric_limits<std::int64_t>::min(), 7}); },
                R"(MalformedFile("VTKHDF Offsets entry 1 is negative: -9223372036854775808"))"},
        Refused{"FaceOffsetNegative", [](RawFile& f) { set_i64(f, "/VTKHDF/FaceOffsets", {0, -1, 6, 9, 12}); },
                R"(MalformedFile("VTKHDF FaceOffsets entry 1 is negative: -1"))", false, true},
        Refused{"FaceOffsetsStartBelowZero", [](RawFile& f) { set_i64(f, "/VTKHDF/FaceOffsets", {-1, 3, 6, 9, 12}); },
                R"(MalformedFile("VTKHDF FaceOffsets entry 0 is negative: -1"))", false, true},
        Refused{"FaceOffsetMostNegative",
                [](RawFile& f) {
                  // The most negative value at entry 2, so the check reaches past entries 0 and 1
                  // and prints the full number.
                  set_i64(f, "/VTKHDF/FaceOffsets", {0, 3, std::numeric_limits<std::int64_t>::min(), 9, 12});
                },
                R"(MalformedFile("VTKHDF FaceOffsets entry 2 is negative: -9223372036854775808"))", false, true},
        Refused{"PolyhedronOffsetNegative", [](RawFile& f) { set_i64(f, "/VTKHDF/PolyhedronOffsets", {0, -1, 4}); },
                R"(MalformedFile("VTKHDF PolyhedronOffsets entry 1 is negative: -1"))", false, true},
        // Cell ranges that run backwards or past the connectivity are inconsistent tables.
        Refused{"CellPastTheConnectivity", [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, 8, 7}); },
                R"(MalformedFile("VTKHDF cell 0 has the nodes from 0 to 8 of Connectivity (entries 0 and 1 of Offsets), )"
                R"(which holds 7 for its piece"))"},
        Refused{"CellFarPastTheConnectivity",
                [](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, std::numeric_limits<std::int64_t>::max(), 7}); },
                R"(MalformedFile("VTKHDF cell 0 has the nodes from 0 to 9223372036854775807 of Connectivity (entries 0 )"
                R"(and 1 of Offsets), which holds 7 for its piece"))"},
        Refused{"CellRunsBackwards",
                [](RawFile& f) {
                  // A third cell gives Offsets room for a range from 3 down to 2; Types and
                  // NumberOfCells grow to three so that the length checks pass and the backward
                  // cell is what gets reported.
                  set_i64(f, "/VTKHDF/Offsets", {0, 3, 2, 7});
                  f.dataset<std::int64_t>("/VTKHDF/Types", {5, 5, 5}, {3}, H5T_STD_U8LE);
                  set_i64(f, "/VTKHDF/NumberOfCells", {3});
                },
                R"(MalformedFile("VTKHDF cell 1 has the nodes from 3 to 2 of Connectivity (entries 1 and 2 of Offsets), )"
                R"(which holds 7 for its piece"))"},
        Refused{"FaceRunsBackwards", [](RawFile& f) { set_i64(f, "/VTKHDF/FaceOffsets", {0, 3, 6, 5, 12}); },
                R"(MalformedFile("VTKHDF face 2 runs from 6 to 5 of FaceConnectivity, which holds 12 for its piece"))", false,
                true},
        Refused{"FacePointOutside",
                [](RawFile& f) { set_i64(f, "/VTKHDF/FaceConnectivity", {0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 4}); },
                R"(MalformedFile("VTKHDF cell 1 uses point 4 (entry 11 of FaceConnectivity), outside the 4 points of the )"
                R"(grid"))",
                false, true},
        Refused{"SeparatorInAFace",
                [](RawFile& f) { set_i64(f, "/VTKHDF/FaceConnectivity", {0, 1, 2, 0, 3, 1, 1, 3, 2, -1, 3, 0}); },
                R"(MalformedFile("VTKHDF cell 1 uses point -1 (entry 9 of FaceConnectivity), outside the 4 points of the )"
                R"(grid"))",
                false, true},
        Refused{"FacesRepeatedBeyondReason",
                [](RawFile& f) {
                  // One face named hundreds of thousands of times over.
                  const std::int64_t n = 600000;
                  // All 600000 face ids go to the polyhedron and each names face 0, so counts,
                  // offsets and face numbers are in range and only the limit on repeated faces
                  // refuses the file.
                  set_i64(f, "/VTKHDF/NumberOfPolyhedronToFaceIds", {n});
                  set_i64(f, "/VTKHDF/PolyhedronToFaces", std::vector<std::int64_t>(n, 0));
                  set_i64(f, "/VTKHDF/PolyhedronOffsets", {0, 0, n});
                },
                R"(MalformedFile("VTKHDF polyhedra repeat their faces more than 8 times over"))", false, true},
        Refused{"ConnectivityLargerThanTheFile",
                [](RawFile& f) { f.unwritten_dataset("/VTKHDF/Connectivity", hsize_t{1} << 40, H5T_STD_I64LE); },
                "MalformedFile(\"dataset /VTKHDF/Connectivity declares 1099511627776 values of 8 bytes", true}));

TEST(VtkhdfRead, CellsOfTheWrongNodeCountStop) {
  TempDir dir;
  // Offsets {0, 4, 7} give the TRI3 cell four ids and the QUAD4 three; the read does not return
  // this as an error but stops, and stop_text gives the message of that stop.
  const auto path = edited(dir, [&](RawFile& f) { set_i64(f, "/VTKHDF/Offsets", {0, 4, 7}); });
  EXPECT_EQ(stop_text([&] { (void)io::hdfvtk_io::read(path); }),
            "Connectivity length does not match the number of nodes for element type TRI3");
}

TEST(VtkhdfRead, PartitionsCountFromTheirOwnStarts) {
  TempDir dir;
  // Two partitions of two points each, a segment and a vertex, then a polygon and a segment,
  // each numbering its points and offsets from 0.
  const auto path = edited(dir, [](RawFile& f) {
    // Partition 0: points 0 and 1, SEG2 (code 3) {0, 1} and VERTEX (code 1) {1}, Offsets 0, 2, 3.
    // Partition 1: points 2 and 3, numbered locally 0 and 1, a polygon (code 7) {1, 0, 1} and SEG2
    // {0, 1}, Offsets 0, 3, 5.
    set_i64(f, "/VTKHDF/NumberOfPoints", {2, 2});
    set_i64(f, "/VTKHDF/NumberOfCells", {2, 2});
    set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {3, 5});
    f.dataset<std::int64_t>("/VTKHDF/Types", {3, 1, 7, 3}, {4}, H5T_STD_U8LE);
    set_i64(f, "/VTKHDF/Offsets", {0, 2, 3, 0, 3, 5});
    set_i64(f, "/VTKHDF/Connectivity", {0, 1, 1, 1, 0, 1, 0, 1});
  });
  const auto m = read_back(path);
  // Partition 1's ids are shifted by its first point, 2, so its segment {0, 1} becomes {2, 3}.
  EXPECT_EQ(m.element_blocks.at(ElementType::SEG2).connectivity.regular(), u64s({2, 2}, {0, 1, 2, 3}));
  EXPECT_EQ(m.element_blocks.at(ElementType::VERTEX).connectivity.regular(), u64s({1, 1}, {1}));
  // The polygon {1, 0, 1} becomes {3, 2, 3}; the single offset 3 is the end of that one row.
  EXPECT_EQ(m.element_blocks.at(ElementType::PGON).connectivity.poly(),
            IndirectIndex(ArrayU64::from_vec({3, 2, 3}), ArrayU64::from_vec({3})));
  // Without counts the arrays are one piece.
  const auto single = edited(dir, [](RawFile& f) {
    for (const char* name : {"NumberOfPoints", "NumberOfCells", "NumberOfConnectivityIds"}) f.remove(std::string("/VTKHDF/") + name);
  });
  EXPECT_EQ(read_back(single).element_blocks.size(), 2u);
}

TEST(VtkhdfRead, PolyhedronSeparatorsAndMixedBlocks) {
  TempDir dir;
  auto m = vtk_types_mesh();
  // Rows of several polyhedra, one with an empty face, which is not written.
  m.element_blocks.at(ElementType::PHED) = ElementBlockBase::new_poly(
      ElementType::PHED, ArrayU64::from_vec({0, 1, 2, S, S, 2, 1, 3, 4, 5, 6, S, 6, 5, 7}), ArrayU64::from_vec({8, 15}));
  // The empty face between the two separators of the first row is not written, so that row shrinks
  // from 8 ids to 7 and both row ends move down by one, 8 and 15 becoming 7 and 14.
  auto expected = m;
  expected.element_blocks.at(ElementType::PHED) = ElementBlockBase::new_poly(
      ElementType::PHED, ArrayU64::from_vec({0, 1, 2, S, 2, 1, 3, 4, 5, 6, S, 6, 5, 7}), ArrayU64::from_vec({7, 14}));
  EXPECT_TRUE(same_mesh(read_back(write_vtkhdf(dir, m)), expected));
}

TEST(VtkhdfRead, PolyhedraWithTheirFacesInTheConnectivity) {
  TempDir dir;
  // The faces between -1 separators in the cell connectivity, and no face arrays.
  const auto path = edited(
      dir,
      [](RawFile& f) {
        // Removes every face array and face count, so the read must take the faces from the cell
        // connectivity.
        for (const char* name : {"FaceOffsets", "FaceConnectivity", "PolyhedronToFaces", "PolyhedronOffsets", "NumberOfFaces",
                                 "NumberOfFaceConnectivityIds", "NumberOfPolyhedronToFaceIds"}) {
          f.remove(std::string("/VTKHDF/") + name);
        }
        set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {18});
        // The TRI3 takes ids 0 to 3 and the polyhedron the remaining 15: four faces of three ids
        // and three -1 separators.
        set_i64(f, "/VTKHDF/Offsets", {0, 3, 18});
        set_i64(f, "/VTKHDF/Connectivity", {0, 1, 2, 0, 1, 2, -1, 0, 3, 1, -1, 1, 3, 2, -1, 2, 3, 0});
      },
      true);
  // The read equals the mesh written with face arrays, so both layouts give the same PHED row.
  EXPECT_TRUE(same_mesh(read_back(path), four_node_mesh(true)));
}

TEST(VtkhdfRead, GridsOfOneCellTypeAreCheckedLikeAnyOther) {
  TempDir dir;
  // Points of two columns and a single cell type.
  UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 2, 3});
  const auto path = write_vtkhdf(dir, m);
  EXPECT_EQ(read_back(path).element_blocks.at(ElementType::TRI3).connectivity.regular(), u64s({2, 3}, {0, 1, 2, 0, 2, 3}));
  {
    auto f = RawFile::open(path);
    // The last id of cell 1 is raised to 4, past the 4 points.
    set_i64(f, "/VTKHDF/Connectivity", {0, 1, 2, 0, 2, 4});
  }
  EXPECT_EQ(error_text(io::hdfvtk_io::read(path)),
            R"(MalformedFile("VTKHDF cell 1 uses point 4 (entry 5 of Connectivity), outside the 4 points of the grid"))");
  {
    auto f = RawFile::open(path);
    set_i64(f, "/VTKHDF/Connectivity", {0, 1, 2, 0, 2, 3});
    // The first cell gets two ids and the second four, a mismatch for TRI3 that stops the read as
    // in CellsOfTheWrongNodeCountStop.
    set_i64(f, "/VTKHDF/Offsets", {0, 2, 6});
  }
  EXPECT_EQ(stop_text([&] { (void)io::hdfvtk_io::read(path); }),
            "Connectivity length does not match the number of nodes for element type TRI3");
  {
    // Cells that start after an id no cell uses.
    auto f = RawFile::open(path);
    // A leading id 9 that no cell uses and that lies past the points; the fault reported is that
    // Offsets starts at 1.
    set_i64(f, "/VTKHDF/Connectivity", {9, 0, 1, 2, 0, 2, 3});
    set_i64(f, "/VTKHDF/NumberOfConnectivityIds", {7});
    set_i64(f, "/VTKHDF/Offsets", {1, 4, 7});
  }
  EXPECT_EQ(error_text(io::hdfvtk_io::read(path)), R"(MalformedFile("VTKHDF partition 0 starts its Offsets at 1, not at 0"))");
}
