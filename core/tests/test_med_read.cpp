/*
 * Tests the MED reader by writing meshes with write_med_file, often changing the HDF5 file through
 * RawFile, and reading them back with read_med. Each result is compared with the mesh, with an
 * expected value, or with the exact debug text of the error. `edited` writes small_mesh and passes
 * the raw file to a callback before returning the path, so each test states only what differs from
 * a well-formed file. Two parameterized suites cover group name decoding and a table of malformed
 * files. Groups are checked through element families, group maps and `memberships`.
 */
#include <gtest/gtest.h>

#include <limits>

#include "hdf5_fixtures.h"
#include "io/med/med_read.h"
#include "io/mesh_io.h"
#include "med_fixtures.h"

using namespace velkran::testing;
namespace io = velkran::io;

namespace {

// Element tables of the mesh's single time step; every edit of an element dataset builds its path
// from here.
const std::string kMai = kMedStep + "/MAI";
// Name of the step group that each field of small_mesh is stored under; the time-step test makes a
// second step by replacing the first character of this name with "9".
const std::string kFieldStep = "0000000000000000000100000000000000000001";

// Reads through the MED reader itself rather than io::read, and unwraps the result with
// expect_mesh.
UMeshBase read_back(const std::string& path) { return expect_mesh(io::med::read_med(path)); }

// Two triangles with two fields and a group, a quadrangle as polygon and a tetrahedron as
// polyhedron, on five nodes.
UMeshBase small_mesh() {
  // Row-major coordinates of five nodes: (0,0,0), (1,0,0), (0,1,0), (1,1,0) and (0,0,1).
  UMeshBase m(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1}));
  // Triangles (0,1,2) and (1,3,2) with families 1 and 2; T has one value per triangle and V has
  // three components per triangle.
  auto tri = ElementBlockBase::new_regular(ElementType::TRI3, u64s({2, 3}, {0, 1, 2, 1, 3, 2}), ArrayU64::from_vec({1, 2}),
                                           FieldMap{{"T", f64s({2}, {1, 2})}, {"V", f64s({2, 3}, {1, 2, 3, 4, 5, 6})}});
  // Group "a" holds family 1, so only the first triangle belongs to it.
  tri.groups.make_mut()["a"] = {1};
  m.element_blocks.emplace(ElementType::TRI3, std::move(tri));
  // One polygon whose end offset 4 takes all four nodes, in the order 0,1,3,2 that forms the
  // quadrangle.
  m.element_blocks.emplace(ElementType::PGON,
                           ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 3, 2}), ArrayU64::from_vec({4})));
  // End offset 15 fits four triangular faces with one separator between each pair of faces: 4*3 +
  // 3 = 15.
  m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_poly(ElementType::PHED, ArrayU64::from_vec(buffer_of(tet_phed_row())),
                                                                         ArrayU64::from_vec({15})));
  return m;
}

// The file of `small_mesh`, then changed by `edit`.
template <class F>
std::string edited(const TempDir& dir, F&& edit) {
  // The file is written first; the callback then edits it in place, so the reader sees the changed
  // file at the same path.
  const auto path = write_med_file(dir, small_mesh());
  auto raw = RawFile::open(path);
  edit(raw, dir);
  return path;
}

// Copies row i of block t's connectivity into a vector so that EXPECT_EQ can compare and print it.
std::vector<std::uint64_t> row(const UMeshBase& m, ElementType t, std::size_t i) {
  const auto r = m.element_blocks.at(t).connectivity.index(i);
  return {r.begin(), r.end()};
}

}  // namespace

// io::write and io::read choose the MED format from the ".med" extension; a false result from
// write means no error.
TEST(MedRead, EveryTypeRoundTripsBitForBit) {
  TempDir dir;
  const auto m = med_types_mesh();
  ASSERT_FALSE(io::write(dir.path("m.med"), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("m.med"))), m));
}

// Node coordinates alone, with no element block, for 1, 2 and 4 columns: 16 nodes valued -1,
// -0.75, -0.5 and so on in row order.
TEST(MedRead, CoordinatesOfAnyColumnCountAndNoBlock) {
  TempDir dir;
  for (std::size_t columns : {1, 2, 4}) {
    std::vector<double> xyz;
    for (std::size_t i = 0; i < 16 * columns; ++i) xyz.push_back(static_cast<double>(i) * 0.25 - 1);
    const UMeshBase m(f64s({16, columns}, xyz));
    EXPECT_TRUE(same_mesh(read_back(write_med_file(dir, m)), m)) << columns;
  }
}

// Trailing axes of a field become one column per component. Shape {2,1} comes back as {2}, {2,2,3}
// as {2,6} with the same values in order, and {2,0} keeps its zero columns.
TEST(MedRead, FieldsComeBackWithOneAxisOrOneColumnPerComponent) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  auto& fields = m.element_blocks.at(ElementType::TRI3).fields;
  fields.emplace("column", f64s({2, 1}, {1, 2}));
  fields.emplace("matrix", f64s({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  fields.emplace("empty", f64s({2, 0}, {}));
  const auto back = read_back(write_med_file(dir, m)).element_blocks.at(ElementType::TRI3).fields;
  EXPECT_EQ(back.at("column"), f64s({2}, {1, 2}));
  EXPECT_EQ(back.at("matrix"), f64s({2, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(back.at("empty").shape(), (Shape{2, 0}));
}

// The file's 1-based polyhedron tables: NOD lists face nodes, INN gives where each face starts in
// NOD plus an end (faces [1,4) and [4,7)), and IFN does the same for elements over faces (one
// element of faces 1 and 2). The row read back is 0-based, with a separator between the two faces
// only.
TEST(MedRead, PolyhedronFacesHaveASeparatorBetweenThemOnly) {
  TempDir dir;
  const auto s = kFaceSeparator;
  const auto path = edited(dir, [](RawFile& f, const TempDir&) {
    f.dataset<std::int64_t>(kMai + "/POE/NOD", {1, 2, 3, 3, 2, 4}, {6}, H5T_STD_I64LE);
    f.dataset<std::int64_t>(kMai + "/POE/INN", {1, 4, 7}, {3}, H5T_STD_I64LE);
    f.dataset<std::int64_t>(kMai + "/POE/IFN", {1, 3}, {2}, H5T_STD_I64LE);
  });
  const auto m = read_back(path);
  EXPECT_EQ(row(m, ElementType::PHED, 0), (std::vector<std::uint64_t>{0, 1, 2, s, 2, 1, 3}));
  // Written again, the row gives the same three datasets.
  const auto again = read_back(write_med_file(dir, m, "again.med"));
  EXPECT_EQ(again.element_blocks.at(ElementType::PHED), m.element_blocks.at(ElementType::PHED));
}

TEST(MedRead, PolyhedronRowsComeBackAsWritten) {
  TempDir dir;
  const auto m = polyhedra_mesh();
  const auto back = read_back(write_med_file(dir, m));
  EXPECT_TRUE(same_mesh(back, m));
  // The offsets are the end positions of the three polyhedron rows in one flat data array.
  EXPECT_EQ(back.element_blocks.at(ElementType::PHED).connectivity.poly().offsets.to_vec(), (std::vector<std::uint64_t>{15, 44, 66}));
}

TEST(MedRead, DataInTheMeshGroupAndBlockNames) {
  TempDir dir;
  // NOE and MAI straight in the mesh group; POG renamed POG2; an unknown geometry is ignored.
  const auto path = edited(dir, [](RawFile& f, const TempDir&) {
    // NOE and MAI move out of the step group into the mesh group, and the emptied step group is
    // removed; the reader must still find both tables.
    f.move(kMedStep + "/NOE", "/ENS_MAA/mesh/NOE");
    f.move(kMai, "/ENS_MAA/mesh/MAI");
    f.remove(kMedStep);
    // A polygon table named POG2 is still read as polygons.
    f.move("/ENS_MAA/mesh/MAI/POG", "/ENS_MAA/mesh/MAI/POG2");
    // An empty group for a geometry the reader does not know is skipped without error.
    f.group("/ENS_MAA/mesh/MAI/SE9");
  });
  const auto m = read_back(path);
  // The edited file is compared with the unedited file as read back, not with small_mesh itself.
  EXPECT_TRUE(same_mesh(m, read_back(write_med_file(dir, small_mesh(), "plain.med"))));

  // Together, "POG" is read before "POG2" and wins.
  const auto both = edited(dir, [](RawFile& f, const TempDir&) {
    // POG2 gets a single triangle (1,2,3). The row read is POG's quadrangle, so POG2 does not
    // override it.
    f.copy(kMai + "/POG", kMai + "/POG2");
    f.dataset<std::int64_t>(kMai + "/POG2/NOD", {1, 2, 3}, {3}, H5T_STD_I64LE);
    f.dataset<std::int64_t>(kMai + "/POG2/INN", {1, 4}, {2}, H5T_STD_I64LE);
  });
  EXPECT_EQ(row(read_back(both), ElementType::PGON, 0), (std::vector<std::uint64_t>{0, 1, 3, 2}));

  // With every element table removed, the mesh has no blocks but keeps its coordinates.
  const auto empty = edited(dir, [](RawFile& f, const TempDir&) {
    for (const char* t : {"TR3", "POG", "POE"}) f.remove(kMai + "/" + t);
  });
  const auto nodes_only = read_back(empty);
  EXPECT_TRUE(nodes_only.element_blocks.empty());
  EXPECT_EQ(nodes_only.coords, small_mesh().coords);
}

TEST(MedRead, FieldsReadFromTheFirstTimeStepAndKnownTypesOnly) {
  TempDir dir;
  const std::string field = "/CHA/T/";
  const auto path = edited(dir, [&](RawFile& f, const TempDir&) {
    // The copied step's name sorts after the original's. Its T values are replaced by {8,9}, but T
    // still reads back as {1,2}.
    f.copy(field + kFieldStep, field + "9" + kFieldStep.substr(1));
    f.dataset<double>(field + "9" + kFieldStep.substr(1) + "/MAI.TR3/MED_NO_PROFILE_INTERNAL/CO", {8, 9}, {2},
                      H5T_IEEE_F64LE);
    // An empty node entry in the step does not stop the triangle values from being read.
    f.group(field + kFieldStep + "/NOE");
    f.copy(field + kFieldStep + "/MAI.TR3", field + kFieldStep + "/MAI.QU4");  // no QUAD4 block: dropped
    // An entry for a geometry the reader does not know is ignored instead of refused.
    f.copy(field + kFieldStep + "/MAI.TR3", field + kFieldStep + "/MAI.XX9");
  });
  const auto m = read_back(path);
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).fields.at("T"), f64s({2}, {1, 2}));
  EXPECT_FALSE(m.element_blocks.count(ElementType::QUAD4));
}

// --- groups -------------------------------------------------------------------------------------

TEST(MedGroups, FamilyNumbersAreMadeUnambiguousAcrossBlocks) {
  // Families 0 and 1 appear in both blocks with different groups, so the writer must give them
  // distinct file numbers. The second write and read check that the numbering stays stable.
  TempDir dir;
  auto m = two_tris_and_a_quad();
  auto& tri = m.element_blocks.at(ElementType::TRI3);
  auto& quad = m.element_blocks.at(ElementType::QUAD4);
  // Family 0 holds "zero" in the triangles; family 1 means "left" there and "right" in the quad.
  tri.families = ArrayU64::from_vec({0, 1});
  tri.groups.make_mut() = {{"zero", {0}}, {"left", {1}}};
  quad.families = ArrayU64::from_vec({1});
  quad.groups.make_mut() = {{"right", {1}}};
  const auto expected = memberships(m);
  const auto once = read_back(write_med_file(dir, m));
  EXPECT_EQ(memberships(once), expected);
  EXPECT_EQ(memberships(read_back(write_med_file(dir, once, "twice.med"))), expected);
}

// Family 5 has group "g" among the triangles, but the quad has family 5 without a group. The quad
// must not gain "g", and it keeps its number.
TEST(MedGroups, UngroupedNumbersSharedWithGroupedOnesLoseNoMembership) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(ElementType::TRI3).families = ArrayU64::from_vec({5, 6});
  m.element_blocks.at(ElementType::TRI3).groups.make_mut() = {{"g", {5}}};
  m.element_blocks.at(ElementType::QUAD4).families = ArrayU64::from_vec({5});
  const auto back = read_back(write_med_file(dir, m));
  EXPECT_EQ(memberships(back), memberships(m));
  EXPECT_FALSE(back.group_elements("g").ids.count(ElementType::QUAD4));
  EXPECT_EQ(back.element_blocks.at(ElementType::QUAD4).families, ArrayU64::from_vec({5}));  // no group: kept
}

// Without groups, family numbers pass through unchanged, including 1<<63, which is above the int64
// range.
TEST(MedGroups, UngroupedMeshesKeepTheirFamilyNumbers) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(ElementType::TRI3).families = ArrayU64::from_vec({std::uint64_t{1} << 63, 7});
  EXPECT_TRUE(same_mesh(read_back(write_med_file(dir, m)), m));
}

TEST(MedGroups, TheFileTableGivesGroupsAndRenumbersFamilies) {
  TempDir dir;
  // The family table for elements; it is rebuilt from scratch in place of the one the writer made.
  const std::string eleme = "/FAS/mesh/ELEME";
  const auto path = edited(dir, [&](RawFile& f, const TempDir&) {
    f.remove(eleme);
    f.group(eleme);
    // Negative numbers; names with inner blanks padded with NULs and blanks; a Latin-1 byte.
    f.dataset<std::int64_t>(kMai + "/TR3/FAM", {-1, -2}, {2}, H5T_STD_I64LE);
    f.group(eleme + "/A");
    // Family A is numbered -1. Its names are 80-byte rows, zero-filled, then filled with "inlet 1"
    // and with a name that has inner and trailing blanks and a Latin-1 byte.
    f.int_attr(eleme + "/A", "NUM", -1);
    f.group(eleme + "/A/GRO");
    std::vector<std::int8_t> rows(160, 0);
    const std::string names[] = {"inlet 1", "inlet 2 \xE9  "};
    for (int r = 0; r < 2; ++r) std::copy(names[r].begin(), names[r].end(), rows.begin() + 80 * r);
    f.byte_array_dataset(eleme + "/A/GRO/NOM", rows, 2, 80);
    // A member without NUM is ignored; of two with the same number the later one counts.
    f.group(eleme + "/B");
    f.group(eleme + "/C");
    f.int_attr(eleme + "/C", "NUM", -2);
    f.group(eleme + "/D");
    f.int_attr(eleme + "/D", "NUM", -2);
    f.group(eleme + "/D/GRO");
    f.dataset<std::int8_t>(eleme + "/D/GRO/NOM", std::vector<std::int8_t>(80, 'x'), {1, 80}, H5T_STD_I8LE);
  });
  const auto m = read_back(path);
  const auto& tri = m.element_blocks.at(ElementType::TRI3);
  // File families -1 and -2 become 0 and 1. Trailing NULs and blanks are cut, inner blanks stay,
  // and the Latin-1 byte comes back as two UTF-8 bytes.
  EXPECT_EQ(tri.families, ArrayU64::from_vec({0, 1}));
  EXPECT_EQ(tri.groups.get(), (GroupMap{{"inlet 1", {0}}, {"inlet 2 \xC3\xA9", {0}}, {std::string(80, 'x'), {1}}}));

  // Without names the numbers stay as the file has them, an element family -n as n.
  const auto plain = edited(dir, [&](RawFile& f, const TempDir&) {
    f.remove(eleme);
    // There is no family table here, so the numbers are not renumbered.
    f.dataset<std::int64_t>(kMai + "/TR3/FAM", {-1, std::numeric_limits<std::int64_t>::min()}, {2}, H5T_STD_I64LE);
  });
  const auto p = read_back(plain);
  // An element family -n reads as n, so -1 gives 1 and the int64 minimum gives its magnitude,
  // 1<<63.
  EXPECT_EQ(p.element_blocks.at(ElementType::TRI3).families, ArrayU64::from_vec({1, std::uint64_t{1} << 63}));
  EXPECT_TRUE(p.element_blocks.at(ElementType::TRI3).groups->empty());
}

TEST(MedGroups, NameRowsOfOneDimensionGiveNoNames) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f, const TempDir&) {
    // NOM holds 80 bytes in one dimension instead of 1 by 80; the reader yields no group names and
    // no error.
    f.dataset<std::int8_t>("/FAS/mesh/ELEME/FAM_1_/GRO/NOM", std::vector<std::int8_t>(80, 'a'), {80}, H5T_STD_I8LE);
  });
  EXPECT_TRUE(read_back(path).element_blocks.at(ElementType::TRI3).groups->empty());
}

namespace {

struct NameRow {
  const char* label;
  // One case of the name-decoding suite: a printable label, the bytes written, and the name
  // expected back.
  std::string bytes;  // the row before its padding
  std::string name;   // the name read, in UTF-8
};

// gtest calls this to show the label in place of the whole struct when a case fails.
void PrintTo(const NameRow& c, std::ostream* os) { *os << c.label; }

class MedGroupNames : public ::testing::TestWithParam<NameRow> {};

}  // namespace

// A row is read as UTF-8 when it is UTF-8; otherwise it comes from a one-byte encoding, or was
// cut inside a character, and each byte is one character U+0000 to U+00FF.
TEST_P(MedGroupNames, ReadAsUtf8WhenTheRowIsUtf8AndByteForByteOtherwise) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f, const TempDir&) {
    // The row is filled with blanks to 80 bytes and becomes the only name of family FAM_1_. The
    // expected map gives that name the triangles' family 0.
    std::vector<std::int8_t> row(80, ' ');
    std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), row.begin());
    f.byte_array_dataset("/FAS/mesh/ELEME/FAM_1_/GRO/NOM", row, 1, 80);
  });
  EXPECT_EQ(read_back(path).element_blocks.at(ElementType::TRI3).groups.get(), (GroupMap{{GetParam().name, {0}}}));
}

// The first three rows are valid UTF-8 and come back unchanged. Each later row is not valid UTF-8,
// so every byte becomes one character and bytes from 0x80 up take two UTF-8 bytes. In
// CutInsideACharacter, 79 'a' bytes fill the row except one last lead byte with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, MedGroupNames,
    ::testing::Values(NameRow{"Ascii", "inlet 2", "inlet 2"},
                      NameRow{"TwoByteCharacters", "W\xC3\xA4rme-Zone_\xC3\xBC", "W\xC3\xA4rme-Zone_\xC3\xBC"},
                      NameRow{"FourByteCharacter", "\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},
                      NameRow{"Latin1", "W\xE4rme", "W\xC3\xA4rme"},
                      NameRow{"CutInsideACharacter", std::string(79, 'a') + "\xC3", std::string(79, 'a') + "\xC3\x83"},
                      NameRow{"OverlongForm", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
                      NameRow{"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
                      NameRow{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}));

// UTF-8 names written by the MED writer read back to the same memberships; one of the two groups
// spans both blocks.
TEST(MedGroups, Utf8NamesComeBackAsWritten) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  m.add_to_group("W\xC3\xA4rme", ElementIds{{{ElementType::TRI3, {1}}, {ElementType::QUAD4, {0}}}});
  m.add_to_group("\xE5\x90\x8D\xE5\x89\x8D", ElementIds{{{ElementType::TRI3, {0, 1}}}});
  EXPECT_EQ(memberships(read_back(write_med_file(dir, m))), memberships(m));
}

// --- files that do not hold together ------------------------------------------------------------

namespace {

// One malformed-file case: a printable label, the edit applied to small_mesh's file, and the
// expected error text. If prefix is set, the text only has to begin the error, since the rest
// comes from the HDF5 library.
struct Hostile {
  const char* label;
  void (*edit)(RawFile&, const TempDir&);
  std::string expected;
  bool prefix = false;  // the expected text opens the error
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.label; }

class MedHostile : public ::testing::TestWithParam<Hostile> {};

// Replaces the dataset at path with a one-dimensional little-endian int64 dataset of v's length.
void set_i64(RawFile& f, const std::string& path, std::vector<std::int64_t> v) {
  const hsize_t n = v.size();
  f.dataset<std::int64_t>(path, v, {n}, H5T_STD_I64LE);
}

// The triangles' `NOD` replaced; its `NBR` stays 2.
void set_tri_nodes(RawFile& f, std::vector<std::int64_t> v) {
  set_i64(f, kMai + "/TR3/NOD", std::move(v));
  // NBR is the element count that the reader checks against the length of NOD.
  f.int_attr(kMai + "/TR3/NOD", "NBR", 2);
}

// Paths of the values of V and T on the triangles, stored without a profile.
const std::string kV = "/CHA/V/" + kFieldStep + "/MAI.TR3/MED_NO_PROFILE_INTERNAL";
const std::string kT = "/CHA/T/" + kFieldStep + "/MAI.TR3/MED_NO_PROFILE_INTERNAL";

}  // namespace

TEST_P(MedHostile, RefusedWithAnIoError) {
  TempDir dir;
  const auto path = edited(dir, GetParam().edit);
  // error_text gives the debug text of the reader's error.
  const auto text = error_text(io::med::read_med(path));
  if (GetParam().prefix) {
    EXPECT_TRUE(text.starts_with(GetParam().expected)) << text;
  } else {
    EXPECT_EQ(text, GetParam().expected);
  }
}

// The counts in these messages follow from small_mesh. Five nodes give the range 1..5. TR3 has NBR
// 2 and three nodes per element, so NOD needs 6 values. The polyhedron's NOD has 12 values in four
// faces with INN 1,4,7,10,13, so an INN ending at 12 covers 11 values and an IFN of {1,4} covers 3
// faces. The oversized dataset declares 2^40 values of 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, MedHostile,
    ::testing::Values(
        Hostile{"SpaceDimensionZero", [](RawFile& f, const TempDir&) { f.int_attr("/ENS_MAA/mesh", "ESP", 0); },
                R"(MalformedFile("Space dimension 0 is not positive"))"},
        Hostile{"SpaceDimensionNegative", [](RawFile& f, const TempDir&) { f.int_attr("/ENS_MAA/mesh", "ESP", -3); },
                R"(MalformedFile("Space dimension -3 is not positive"))"},
        Hostile{"CoordinatesNotAMultiple",
                [](RawFile& f, const TempDir&) { f.dataset<double>(kMedStep + "/NOE/COO", std::vector<double>(7), {7}, H5T_IEEE_F64LE); },
                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
        Hostile{"NodeZero", [](RawFile& f, const TempDir&) { set_tri_nodes(f, {1, 2, 0, 2, 3, 3}); },
                R"(MalformedFile("TR3: node number 0 outside 1..5"))"},
        Hostile{"NodePastTheLast", [](RawFile& f, const TempDir&) { set_tri_nodes(f, {1, 2, 6, 2, 3, 3}); },
                R"(MalformedFile("TR3: node number 6 outside 1..5"))"},
        Hostile{"NodesNotAMultiple", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/TR3/NOD", {1, 2, 3, 2, 3}); },
                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
        Hostile{"NodesOfMoreElementsThanTheCount", [](RawFile& f, const TempDir&) { set_tri_nodes(f, {1, 2, 3, 2, 4, 3, 1, 2, 5}); },
                R"(MalformedFile("TR3: NOD holds 9 values for NBR 2 elements of 3 nodes"))"},
        Hostile{"NodesOfFewerElementsThanTheCount", [](RawFile& f, const TempDir&) { f.int_attr(kMai + "/TR3/NOD", "NBR", 3); },
                R"(MalformedFile("TR3: NOD holds 6 values for NBR 3 elements of 3 nodes"))"},
        Hostile{"NodesWithoutCount", [](RawFile& f, const TempDir&) { f.remove_attr(kMai + "/TR3/NOD", "NBR"); },
                "Hdf(H5Aopen(): unable to open attribute: 'NBR'", true},
        Hostile{"NodesInTwoDimensions",
                [](RawFile& f, const TempDir&) { f.dataset<std::int64_t>(kMai + "/TR3/NOD", {1, 2, 3, 2, 4, 3}, {2, 3}, H5T_STD_I64LE); },
                "Hdf(ndim mismatch: expected 1, got 2)"},
        Hostile{"FamiliesOfAnotherLength", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/TR3/FAM", {1}); },
                R"(MalformedFile("FAM of TR3 holds 1 values for 2 elements"))"},
        Hostile{"PolygonIndexPastTheNodes", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POG/INN", {1, 9}); },
                R"(MalformedFile("POG: INN value 9 outside 1..5"))"},
        Hostile{"PolygonIndexBackwards",
                [](RawFile& f, const TempDir&) {
                  // Four INN entries make three polygons, the third starting at 3 after the second
                  // started at 4. Three FAM entries keep the FAM length check from failing first,
                  // so the backwards index is what is reported.
                  set_i64(f, kMai + "/POG/INN", {1, 4, 3, 5});
                  set_i64(f, kMai + "/POG/FAM", {0, 0, 0});  // one family number per element, as INN counts them
                },
                R"x(MalformedFile("POG: INN runs backwards (3 after 4)"))x"},
        Hostile{"PolygonIndexShort", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POG/INN", {1, 3}); },
                R"(MalformedFile("POG: INN covers 2 of the 4 values of NOD"))"},
        Hostile{"PolyhedronWithoutElementIndex", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POE/IFN", {}); },
                R"(MalformedFile("POE: IFN holds no value"))"},
        Hostile{"PolyhedronElementIndexBackwards",
                [](RawFile& f, const TempDir&) {
                  // Four IFN entries make three elements, the second starting at face 1 after the
                  // first started at face 5.
                  set_i64(f, kMai + "/POE/IFN", {1, 5, 1, 5});
                  set_i64(f, kMai + "/POE/FAM", {0, 0, 0});
                },
                R"x(MalformedFile("POE: IFN runs backwards (1 after 5)"))x"},
        Hostile{"PolyhedronElementIndexPastTheFaces",
                [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POE/IFN", {1, 9}); },
                R"(MalformedFile("POE: IFN value 9 outside 1..5"))"},
        // The indices cover what they index: nothing is left to no element or face.
        Hostile{"PolyhedronFacesLeftOver", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POE/IFN", {1, 4}); },
                R"(MalformedFile("POE: IFN covers 3 of the 4 faces of INN"))"},
        Hostile{"PolyhedronNodesLeftOver", [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POE/INN", {1, 4, 7, 10, 12}); },
                R"(MalformedFile("POE: INN covers 11 of the 12 values of NOD"))"},
        Hostile{"PolyhedronFaceBackwards",
                [](RawFile& f, const TempDir&) { set_i64(f, kMai + "/POE/INN", {1, 4, 2, 10, 13}); },
                R"(MalformedFile("POE: face 2 runs backwards in INN"))"},
        Hostile{"DatasetLargerThanTheFile",
                [](RawFile& f, const TempDir&) { f.unwritten_dataset(kMai + "/TR3/NOD", hsize_t{1} << 40, H5T_STD_I64LE); },
                "MalformedFile(\"dataset " + kMai + "/TR3/NOD declares 1099511627776 values of 8 bytes", true},
        Hostile{"TwoMeshes", [](RawFile& f, const TempDir&) { f.group("/ENS_MAA/other"); },
                R"(MalformedFile("MED file contains 2 meshes; only single-mesh files are supported"))"},
        Hostile{"NoMesh", [](RawFile& f, const TempDir&) { f.remove("/ENS_MAA/mesh"); },
                R"(MalformedFile("No meshes found in MED file"))"},
        Hostile{"TwoTimeSteps", [](RawFile& f, const TempDir&) { f.group("/ENS_MAA/mesh/other"); },
                R"(MalformedFile("Multiple time-step groups found; only single step is supported"))"},
        Hostile{"NoTimeStep", [](RawFile& f, const TempDir&) { f.remove(kMedStep); },
                R"(MalformedFile("No time-step groups found in mesh"))"},
        Hostile{"NoMeshTable", [](RawFile& f, const TempDir&) { f.remove("/ENS_MAA"); }, "Hdf(H5Gopen2(): ", true},
        Hostile{"ComponentsShort", [](RawFile& f, const TempDir&) { f.dataset<double>(kV + "/CO", {1, 2, 3, 4, 5}, {5}, H5T_IEEE_F64LE); },
                "InvalidLayout(ShapeError/OutOfBounds: out of bounds indexing)"},
        Hostile{"ComponentsLong",
                [](RawFile& f, const TempDir&) { f.dataset<double>(kV + "/CO", std::vector<double>(7), {7}, H5T_IEEE_F64LE); },
                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
        Hostile{"ComponentCountNegative", [](RawFile& f, const TempDir&) { f.int_attr("/CHA/V", "NCO", -3); },
                "InvalidLayout(ShapeError/RangeLimited: the shape does not fit in type limits)"},
        Hostile{"ScalarFieldOfAnotherLength",
                [](RawFile& f, const TempDir&) { f.dataset<double>(kT + "/CO", {1, 2, 3}, {3}, H5T_IEEE_F64LE); },
                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
        Hostile{"NodesInAnotherFile",
                [](RawFile& f, const TempDir& dir) {
                  // NOD is replaced by an external link to the same dataset in another valid file,
                  // and the read fails when HDF5 opens the dataset.
                  f.remove(kMai + "/TR3/NOD");
                  f.external_link(kMai + "/TR3/NOD", write_med_file(dir, small_mesh(), "other.med"), kMai + "/TR3/NOD");
                },
                "Hdf(H5Dopen2(): ", true}));
