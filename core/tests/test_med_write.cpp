/*
 * Tests the MED writer: which element types and connectivity kinds it takes, how it checks field
 * components against element counts, what a failed write leaves at the target, and how element
 * families are renumbered into the FAM datasets so that group membership survives reading back.
 * Written files are inspected through the hdf5 wrapper (fam_datasets) or read back with read_med.
 * write_error turns a result into debug text, or "<written>" when the write succeeds, so that
 * parameter tables can state each outcome as one string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "io/hdf5/objects.h"
#include "io/med/med_layout.h"
#include "io/med/med_read.h"
#include "io/med/med_write.h"
#include "io/mesh_io.h"
#include "io/slices.h"
#include "med_fixtures.h"

using namespace velkran::testing;
namespace io = velkran::io;
namespace hdf5 = velkran::io::hdf5;
namespace fs = std::filesystem;

namespace {

std::string write_error(const TempDir& dir, const UMeshBase& m) {
  const auto err = io::med::write_med(dir.path("m.med"), m);
  // The path is always m.med in dir, so consecutive calls in one test overwrite the same target.
  return err ? debug_string(*err) : "<written>";
}

// The triangle block has two elements and the quad block one, so field arrays here must have 2 and
// 1 rows.
UMeshBase triangles_with_field(ArrayF64 tri_values, ArrayF64 quad_values) {
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(ElementType::TRI3).fields.emplace("F", std::move(tri_values));
  m.element_blocks.at(ElementType::QUAD4).fields.emplace("F", std::move(quad_values));
  return m;
}

}  // namespace

// A write that fails or stops leaves the target as it was, and nothing beside it.
TEST(MedWrite, TypesWithoutMedNameEndTheWriteAndKeepTheOldFile) {
  TempDir dir;
  UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 0, 1, 1, 1}));
  // VERTEX and SEG4 sit before TRI3 in the mesh, and the write stops with "not yet implemented"
  // whether or not a target already exists.
  m.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{0});
  m.add_element(ElementType::SEG4, std::vector<std::uint64_t>{0, 1, 2, 3});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  EXPECT_EQ(stop_text([&] { io::med::write_med(dir.path("m.med"), m); }), "not yet implemented");
  EXPECT_FALSE(fs::exists(dir.path("m.med")));
  write_file(dir.path("m.med"), "old");
  EXPECT_EQ(stop_text([&] { io::med::write_med(dir.path("m.med"), m); }), "not yet implemented");
  EXPECT_EQ(read_file(dir.path("m.med")), "old");
  // Only m.med is left in the directory, so the stopped write left no other file beside the
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("")), fs::directory_iterator()), 1);

  m.element_blocks.erase(ElementType::SEG4);
  m.add_element(ElementType::HEX21, std::vector<std::uint64_t>(21, 0));
  EXPECT_EQ(stop_text([&] { io::med::write_med(dir.path("m.med"), m); }), "not yet implemented");

  m.element_blocks.erase(ElementType::HEX21);
  // A SPLINE block with poly connectivity ends the write with an error value rather than a stop,
  // and the old content stays.
  m.element_blocks.emplace(ElementType::SPLINE,
                           ElementBlockBase::new_poly(ElementType::SPLINE, ArrayU64::from_vec({0, 1}), ArrayU64::from_vec({2})));
  EXPECT_EQ(write_error(dir, m), "Hdf(PolyConnectivity is not supported for SPLINE)");
  EXPECT_EQ(read_file(dir.path("m.med")), "old");
}

TEST(MedWrite, ConnectivityOfTheWrongKindStops) {
  TempDir dir;
  UMeshBase m(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  // A PGON or PHED block must hold poly connectivity, and a regular type such as TRI3 must hold
  // regular connectivity; either mismatch stops the write with the message given.
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_regular(ElementType::PGON, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { write_error(dir, m); }), "A PGON block must contain a poly connectivity.");
  m.element_blocks.clear();
  m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_regular(ElementType::PHED, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { write_error(dir, m); }), "A PHED block must contain a poly connectivity.");
  m.element_blocks.clear();
  m.element_blocks.emplace(ElementType::TRI3,
                           ElementBlockBase::new_poly(ElementType::TRI3, ArrayU64::from_vec({0, 1, 2}), ArrayU64::from_vec({3})));
  EXPECT_EQ(stop_text([&] { write_error(dir, m); }), "A Regular block must contain a regular connectivity.");
}

namespace {

struct FieldCase {
  const char* label;
  // Triangle and quad values of the field F; the triangles form the first block with elements.
  ArrayF64 tri, quad;  // two triangles, one quad
  const char* expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

class MedFieldComponents : public ::testing::TestWithParam<FieldCase> {};

}  // namespace

// The count of components comes from the first block with elements; every block must match it.
TEST_P(MedFieldComponents, EveryBlockMustMatchTheFieldsComponentCount) {
  TempDir dir;
  EXPECT_EQ(write_error(dir, triangles_with_field(GetParam().tri, GetParam().quad)), GetParam().expected);
}

// Matching: two components in the triangles, and the quad's {1,2,1} also gives two.
// FewerInALaterBlock: three then two, out of bounds. MoreInALaterBlock: a scalar (one component)
// then three. RowsOtherThanElements: three values for two triangles.
INSTANTIATE_TEST_SUITE_P(
    Table, MedFieldComponents,
    ::testing::Values(FieldCase{"Matching", f64s({2, 2}, {1, 2, 3, 4}), f64s({1, 2, 1}, {5, 6}), "<written>"},
                      FieldCase{"FewerInALaterBlock", f64s({2, 3}, {1, 2, 3, 4, 5, 6}), f64s({1, 2}, {7, 8}),
                                "InvalidLayout(ShapeError/OutOfBounds: out of bounds indexing)"},
                      FieldCase{"MoreInALaterBlock", f64s({2}, {1, 2}), f64s({1, 3}, {7, 8, 9}),
                                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
                      FieldCase{"RowsOtherThanElements", f64s({3}, {1, 2, 3}), f64s({1}, {4}),
                                "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"}));

TEST(MedWrite, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const auto good = triangles_with_field(f64s({2}, {1, 2}), f64s({1}, {3}));
  ASSERT_EQ(write_error(dir, good), "<written>");
  // The second write fails on component counts (three, then two) and must leave the first file
  // readable and unchanged.
  EXPECT_NE(write_error(dir, triangles_with_field(f64s({2, 3}, {1, 2, 3, 4, 5, 6}), f64s({1, 2}, {7, 8}))), "<written>");
  EXPECT_TRUE(same_mesh(expect_mesh(io::med::read_med(dir.path("m.med"))), good));
}

TEST(MedWrite, AnEmptyFirstBlockDoesNotSetTheComponentCount) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  // An empty SEG2 block whose V has shape {0,3} does not fix the component count; the triangles'
  // three components are checked instead, and the empty field still reads back with shape {0,3}.
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, ArrayU64(Shape{0, 2})));
  m.element_blocks.at(ElementType::SEG2).fields.emplace("V", ArrayF64(Shape{0, 3}));
  m.element_blocks.at(ElementType::TRI3).fields.emplace("V", f64s({2, 3}, {1, 2, 3, 4, 5, 6}));
  const auto back = expect_mesh(io::med::read_med(write_med_file(dir, m)));
  EXPECT_EQ(back.element_blocks.at(ElementType::TRI3).fields.at("V"), m.element_blocks.at(ElementType::TRI3).fields.at("V"));
  EXPECT_EQ(back.element_blocks.at(ElementType::SEG2).fields.at("V").shape(), (Shape{0, 3}));
}

TEST(MedWrite, AValueForAWholeBlockIsWrittenForEachElement) {
  TempDir dir;
  // A zero-dimensional value is written once for each element of its block: 2.5 on two triangles
  // reads back as {2.5, 2.5}.
  auto m = triangles_with_field(ArrayF64::scalar(2.5), f64s({1}, {7}));
  m.element_blocks.at(ElementType::QUAD4).fields.emplace("c", ArrayF64::scalar(-1));
  const auto back = expect_mesh(io::med::read_med(write_med_file(dir, m)));
  const auto& tri = back.element_blocks.at(ElementType::TRI3).fields;
  const auto& quad = back.element_blocks.at(ElementType::QUAD4).fields;
  EXPECT_EQ(tri.at("F"), f64s({2}, {2.5, 2.5}));
  EXPECT_EQ(quad.at("F"), f64s({1}, {7}));
  EXPECT_EQ(quad.at("c"), f64s({1}, {-1}));
}

TEST(MedWrite, ComponentNamesMustBeAscii) {
  TempDir dir;
  const std::string accented = "\xC3\xA9t\xC3\xA9";
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(ElementType::TRI3).fields.emplace(accented, f64s({2}, {1, 2}));
  // The non-ASCII name of a one-component field is refused at its first byte.
  EXPECT_EQ(write_error(dir, m), "Hdf(string error: the byte at index 0 is not ASCII)");
  // Several components are named V1, V2, ...; a one-component name counts by its first 16 bytes.
  m.element_blocks.at(ElementType::TRI3).fields.clear();
  // With two components, the file names its components V1 and V2, so the field name itself is not
  // checked.
  m.element_blocks.at(ElementType::TRI3).fields.emplace(accented, f64s({2, 2}, {1, 2, 3, 4}));
  // "sixteen_ascii_ch" is exactly 16 ASCII bytes, so this one-component name passes even though
  // non-ASCII bytes follow.
  m.element_blocks.at(ElementType::TRI3).fields.emplace("sixteen_ascii_ch" + accented, f64s({2}, {1, 2}));
  EXPECT_EQ(write_error(dir, m), "<written>");
  EXPECT_EQ(expect_mesh(io::med::read_med(dir.path("m.med"))).element_blocks.at(ElementType::TRI3).fields.size(), 2u);
}

TEST(MedWrite, CreatesOrTruncatesThroughTheFrontDoor) {
  TempDir dir;
  // The upper-case extension still selects MED, and the existing 100000-byte file is truncated
  // rather than appended to.
  const auto path = dir.path("M.MED");
  write_file(path, std::string(100000, 'x'));
  ASSERT_FALSE(io::write(path, two_tris_and_a_quad()));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(path)), two_tris_and_a_quad()));
  const auto err = io::write(dir.path("no/such/m.med"), two_tris_and_a_quad());
  ASSERT_TRUE(err);
  EXPECT_EQ(debug_string(*err), "Hdf(No such file or directory (os error 2))");
  // A path with an embedded NUL is refused with the path shown, before any file is made.
  EXPECT_EQ(debug_string(*io::write(std::string("m\0.med", 6), two_tris_and_a_quad())), R"(Hdf(null byte in string: "m\0.med"))");
  EXPECT_TRUE(error_text(io::read(dir.path("missing.med"))).starts_with("Hdf(H5Fopen(): "));
}

// --- families -----------------------------------------------------------------------------------

namespace {

// The `FAM` numbers of every block of a written file by MED type name; a block without one is absent.
std::map<std::string, std::vector<std::int64_t>> fam_datasets(const std::string& path) {
  // Opens the written file directly and reads each one-dimensional FAM under the step's MAI, keyed
  // by the group name of its element table.
  const auto file = hdf5::File::open(path);
  const auto mai = file.open_group(kMedStep + "/MAI");
  std::map<std::string, std::vector<std::int64_t>> out;
  for (const auto& name : mai.member_names()) {
    if (const auto fam = mai.open_group(name).try_open_dataset("FAM")) {
      const auto values = fam->read_1d<std::int64_t>();
      out.emplace(name, std::vector<std::int64_t>(values.begin(), values.end()));
    }
  }
  return out;
}

}  // namespace

// Other readers give each family the elements of one dimension only: a family with groups never
// spans two, while blocks of one dimension share theirs.
TEST(MedFamilies, AFamilyWithGroupsNeverSpansTwoDimensions) {
  TempDir dir;
  auto m = med_types_mesh();
  ElementIds all, some;
  // "all" takes elements 0 and 1 of every block; "some" takes element 1 of TRI3 and TET4 only.
  for (const auto& [t, b] : m.element_blocks) {
    all.add_block(t, std::vector<std::uint64_t>{0, 1});
    if (t == ElementType::TRI3 || t == ElementType::TET4) some.add_block(t, std::vector<std::uint64_t>{1});
  }
  m.add_to_group("all", all);
  m.add_to_group("some", some);
  const auto path = write_med_file(dir, m);
  const auto fams = fam_datasets(path);

  std::map<std::int64_t, std::set<Dimension>> dimensions_of;
  for (const auto& [name, numbers] : fams) {
    const auto t = *io::med::med_name_to_element_type(name);
    // Collects the dimension of every block in which each file family number appears; number 0
    // means no family.
    for (const auto n : numbers) dimensions_of[n].insert(velkran::mesh::dimension(t));
  }
  dimensions_of.erase(0);  // no family
  for (const auto& [n, dims] : dimensions_of) EXPECT_EQ(dims.size(), 1u) << "family " << n;
  // Element 0 of TR3 and of QU4 is only in "all", and both are two-dimensional, so they share one
  // number; TE4 is three-dimensional and gets another.
  EXPECT_EQ(fams.at("TR3")[0], fams.at("QU4")[0]);  // "all" alone, in two blocks of dimension 2
  EXPECT_NE(fams.at("TR3")[0], fams.at("TE4")[0]);
  EXPECT_EQ(memberships(expect_mesh(io::med::read_med(path))), memberships(m));
}

// Some readers (meshio) refuse a file where only some blocks have `FAM`.
TEST(MedFamilies, EveryBlockHasFamOnceOneHas) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, ArrayU64(Shape{0, 2})));
  using Fams = std::map<std::string, std::vector<std::int64_t>>;
  // With no family anywhere, no block has FAM.
  EXPECT_EQ(fam_datasets(write_med_file(dir, m)), Fams{});

  m.element_blocks.at(ElementType::QUAD4).families = ArrayU64::from_vec({7});  // no group
  auto path = write_med_file(dir, m);
  // Once the quad has the ungrouped family 7, every block gets FAM: 7 is written as -7, the
  // triangles get 0, and the empty SE2 gets an empty FAM.
  EXPECT_EQ(fam_datasets(path), (Fams{{"QU4", {-7}}, {"SE2", {}}, {"TR3", {0, 0}}}));
  EXPECT_TRUE(same_mesh(expect_mesh(io::med::read_med(path)), m));

  m.element_blocks.at(ElementType::QUAD4).families = ArrayU64::from_vec({0});
  m.add_to_group("edge", ElementIds{{{ElementType::QUAD4, {0}}}});
  path = write_med_file(dir, m);
  const auto fams = fam_datasets(path);
  EXPECT_EQ(fams.at("TR3"), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(fams.at("SE2"), std::vector<std::int64_t>{});
  // Family 0 with a group may not stay 0 in the file, since 0 there means no family.
  EXPECT_NE(fams.at("QU4"), std::vector<std::int64_t>{0});
  EXPECT_EQ(memberships(expect_mesh(io::med::read_med(path))), memberships(m));
}

// `FAM` is converted a slice at a time, each slice in pieces on the pool: numbers that change on
// the way to the file change in every slice and every piece.
TEST(MedFamilies, BlocksLongerThanASliceKeepEveryMembership) {
  TempDir dir;
  // Five more segments than one slice holds, chained along x.
  const std::size_t n = io::slice_values() + 5;
  std::vector<double> xy(2 * (n + 1));
  std::vector<std::uint64_t> conn, families;
  for (std::size_t i = 0; i < n; ++i) {
    xy[2 * i + 2] = static_cast<double>(i + 1);
    conn.insert(conn.end(), {i, i + 1});
    // Families cycle 0, 1, 2 in runs of seven elements, so every family appears in the slice and
    // again past it.
    families.push_back(i / 7 % 3);
  }
  UMeshBase m(f64s({n + 1, 2}, xy));
  auto seg = ElementBlockBase::new_regular(ElementType::SEG2, u64s({n, 2}, conn), ArrayU64::from_vec(buffer_of(families)));
  seg.groups.make_mut() = {{"a", {0, 2}}, {"b", {1}}};  // family 0 has a group: it gets another number
  m.element_blocks.emplace(ElementType::SEG2, std::move(seg));
  const auto path = write_med_file(dir, m);
  const auto fam = fam_datasets(path).at("SE2");
  ASSERT_EQ(fam.size(), n);
  // One file number per family, in every slice alike.
  std::map<std::uint64_t, std::int64_t> file_of;
  for (std::size_t i = 0; i < n; ++i) {
    // The first element of each family fixes its file number; a later element with another number
    // is reported once and the loop ends.
    if (file_of.emplace(families[i], fam[i]).first->second != fam[i]) {
      ADD_FAILURE() << "element " << i << " has " << fam[i];
      break;
    }
  }
  EXPECT_EQ(file_of.size(), 3u);
  // Three distinct file numbers, so the renumbered family 0 does not collide with 1 or 2.
  EXPECT_EQ(std::set<std::int64_t>({file_of[0], file_of[1], file_of[2]}).size(), 3u);
  EXPECT_EQ(memberships(expect_mesh(io::med::read_med(path))), memberships(m));
}

// Python gives UTF-8 names only; a name in other bytes would read back as other characters. (The
// printed form shows each byte of such a name as one character.)
TEST(MedFamilies, GroupNamesThatAreNotUtf8AreRefused) {
  TempDir dir;
  auto m = two_tris_and_a_quad();
  // The name holds a byte that cannot be part of valid UTF-8 here, so the write is refused with an
  // Encode error and no file is created.
  m.add_to_group("W\xE4rme", ElementIds{{{ElementType::TRI3, {0}}}});
  const auto refused = io::write(dir.path("m.med"), m);
  ASSERT_TRUE(refused);
  // The expected text shows the name in its printed form, where the single byte appears as two
  // UTF-8 bytes.
  EXPECT_EQ(velkran::mesh::debug_string(*refused),
            "Encode(\"MED group names must be UTF-8: group \\\"W\xC3\xA4rme\\\" is not\")");
  EXPECT_FALSE(std::filesystem::exists(dir.path("m.med")));
}

// Values past the last offset belong to no polygon: `NOD` holds what the rows cover, so that `INN`
// ends with it and the file reads back.
TEST(MedWrite, PolygonsWriteOnlyTheValuesTheirRowsCover) {
  TempDir dir;
  UMeshBase m(f64s({4, 2}, {0, 0, 1, 0, 1, 1, 0, 1}));
  // The single row ends at offset 3, so only nodes 0, 1 and 2 are written and the fourth value is
  // dropped.
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 2, 3}),
                                                                         ArrayU64::from_vec({3})));
  const auto back = expect_mesh(io::med::read_med(write_med_file(dir, m)));
  EXPECT_EQ(back.element_blocks.at(ElementType::PGON).connectivity.poly().data.to_vec(), (std::vector<std::uint64_t>{0, 1, 2}));
}
