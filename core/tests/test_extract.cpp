/*
 * Checks UMeshBase::extract, which builds a submesh from chosen element ids per type. Rows come
 * out in list order with repeats, on the source's shared coordinate buffer. Families are reset to
 * zero and groups are dropped, while field rows are gathered only when the flag asks. Types
 * missing from the mesh are skipped, and an id past a block's end, or a field too short for a
 * gathered row, stops.
 */
#include <gtest/gtest.h>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {

// Wraps one type's ids as a single ElementIds block.
ElementIds ids_of(ElementType t, std::vector<std::uint64_t> v) {
  ElementIds ids;
  ids.add_block(t, v);
  return ids;
}

// Triangle i uses nodes i, i+1 and i+2 with family i+1. Field v row i holds 10i, 10i+1, 10i+2, and
// s holds i.
UMeshBase five_triangles() {
  UMeshBase m(ArrayF64(Shape{7, 2}));
  for (std::uint64_t i = 0; i < 5; ++i) m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{i, i + 1, i + 2}, i + 1);
  auto& b = m.element_blocks.at(ElementType::TRI3);
  b.fields["v"] = ArrayF64(Shape{5, 3}, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42});
  b.fields["s"] = ArrayF64::from_vec({0, 1, 2, 3, 4});
  b.groups.make_mut()["g"] = {1, 2};
  return m;
}

}  // namespace

TEST(Extract, RowsInListOrderWithDuplicatesOverSharedCoordinates) {
  const auto m = five_triangles();
  // Ids 4, 1, 4 give rows 4-5-6, 1-2-3, 4-5-6: order kept and the repeat copied.
  const auto sub = m.extract(ids_of(ElementType::TRI3, {4, 1, 4}), false);
  // Same buffer id: the submesh uses the source coordinates rather than its own.
  EXPECT_EQ(sub.coords.buffer_id(), m.coords.buffer_id());
  const auto& b = sub.element_blocks.at(ElementType::TRI3);
  EXPECT_EQ(b.connectivity.regular().to_vec(), (std::vector<std::uint64_t>{4, 5, 6, 1, 2, 3, 4, 5, 6}));
  // Source families 5, 2, 5 become zeros.
  EXPECT_EQ(b.families.to_vec(), (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_TRUE(b.groups->empty());
  // Without the field flag no field comes along, not even v or s.
  EXPECT_TRUE(b.fields.empty());
}

TEST(Extract, FieldRowsAreGatheredWhenAsked) {
  const auto m = five_triangles();
  const auto sub = m.extract(ids_of(ElementType::TRI3, {2, 0}), true);
  const auto& v = sub.element_blocks.at(ElementType::TRI3).fields.at("v");
  EXPECT_EQ(v.shape(), (Shape{2, 3}));
  // Ids 2, 0 pick v rows 20-22 then 0-2.
  EXPECT_EQ(v.to_vec(), (std::vector<double>{20, 21, 22, 0, 1, 2}));
  const auto empty = m.extract(ids_of(ElementType::TRI3, {}), true);
  // An empty id list still gives zero-row arrays of the right width, 0 by 3.
  EXPECT_EQ(empty.element_blocks.at(ElementType::TRI3).connectivity.regular().shape(), (Shape{0, 3}));
  EXPECT_EQ(empty.element_blocks.at(ElementType::TRI3).fields.at("v").shape(), (Shape{0, 3}));
}

TEST(Extract, AFieldWithoutAxesKeepsItsOneValue) {
  auto m = five_triangles();
  // A scalar field has no rows to gather, so its single value is kept for every id list, the empty
  // one included.
  m.element_blocks.at(ElementType::TRI3).fields["c"] = ArrayF64::scalar(2.5);
  for (const auto& list : {std::vector<std::uint64_t>{3, 1, 3}, std::vector<std::uint64_t>{}}) {
    const auto sub = m.extract(ids_of(ElementType::TRI3, list), true);
    const auto& c = sub.element_blocks.at(ElementType::TRI3).fields.at("c");
    EXPECT_EQ(c.shape(), Shape{});
    EXPECT_EQ(c.to_vec(), std::vector<double>{2.5});
  }
}

TEST(Extract, PolyhedronRowsKeepTheirSeparators) {
  UMeshBase m(ArrayF64(Shape{4, 3}));
  // The fixture tetrahedron row: four faces of three nodes and three separators, 15 entries.
  m.add_element(ElementType::PHED, tet_phed_row());
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 1, 2});
  const auto sub = m.extract(ids_of(ElementType::PHED, {1, 0}), false);
  const auto& p = sub.element_blocks.at(ElementType::PHED).connectivity.poly();
  // Offsets are running end positions: row 1 ends at 3, then the 15-entry tetrahedron ends at 18.
  EXPECT_EQ(p.offsets.to_vec(), (std::vector<std::uint64_t>{3, 18}));
  // Entry 3 of the tetrahedron row, stored from position 3, is its first separator, copied as is.
  EXPECT_EQ(p.data.to_vec()[3 + 3], kFaceSeparator);
}

TEST(Extract, MissingTypesAreSkippedAndBadIdsStop) {
  const auto m = five_triangles();
  // QUAD4 is not in the mesh, so the result has no block rather than stopping.
  EXPECT_TRUE(m.extract(ids_of(ElementType::QUAD4, {0}), true).element_blocks.empty());
  // Id 5 is past the five triangles.
  EXPECT_THROW(m.extract(ids_of(ElementType::TRI3, {5}), false), Stop);
  auto short_field = m;
  short_field.element_blocks.at(ElementType::TRI3).fields["s"] = ArrayF64::from_vec({0, 1});
  // Field s now has two rows, so gathering row 3 stops; without fields the same id passes.
  EXPECT_THROW(short_field.extract(ids_of(ElementType::TRI3, {3}), true), Stop);
  EXPECT_NO_THROW(short_field.extract(ids_of(ElementType::TRI3, {3}), false));
  UMeshBase none(ArrayF64(Shape{3, 2}));
  // A mesh with no blocks skips any requested type.
  EXPECT_TRUE(none.extract(ids_of(ElementType::TRI3, {7}), true).element_blocks.empty());
}
