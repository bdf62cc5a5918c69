/*
 * Exercises the editing calls of UMeshBase: adding elements to per-type blocks, appending node
 * coordinates, writing one element through element_mut, and taking in blocks from another mesh
 * with update. Most tests edit a fixture or a bare mesh and compare it with a copy taken earlier.
 * That shows a refused edit leaves the mesh equal to the copy, and that a copy keeps its content
 * after the original changes.
 */
#include <gtest/gtest.h>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {
// Copies a node span into a vector so it can be compared with a braced list.
std::vector<std::uint64_t> vec(std::span<const std::uint64_t> s) { return {s.begin(), s.end()}; }
const std::uint64_t kTri[] = {0, 1, 2};
}  // namespace

// The first TRI3 added creates its block, ids count from 0 in the order of adding, and rows added
// without a family get family 0.
TEST(AddElement, CreatesTheBlockAndNumbersElements) {
  UMeshBase m(ArrayF64(Shape{3, 2}));
  EXPECT_EQ(m.add_element(ElementType::TRI3, kTri), (ElementId{ElementType::TRI3, 0}));
  EXPECT_EQ(m.add_element(ElementType::TRI3, kTri), (ElementId{ElementType::TRI3, 1}));
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).families.to_vec(), (std::vector<std::uint64_t>{0, 0}));
}

TEST(AddElement, WrongNodeCountStopsAndChangesNothing) {
  auto m = two_tris_and_a_quad();
  const auto before = m;
  const std::uint64_t two[] = {0, 1};
  try {
    m.add_element(ElementType::TRI3, two);
    FAIL();
  } catch (const Stop& s) {
    EXPECT_STREQ(s.what(), "Connectivity length does not match the number of nodes for element type TRI3");
  }
  // A type with no block yet is refused the same way and must not leave an empty HEX8 block
  // behind.
  EXPECT_THROW(m.add_element(ElementType::HEX8, two), Stop);
  EXPECT_EQ(m, before);
  EXPECT_FALSE(m.block(ElementType::HEX8));
}

TEST(AddElement, PolyRowsOfAnyLength) {
  UMeshBase m(ArrayF64(Shape{0, 2}));
  m.add_element(ElementType::PGON, {}, 7);
  const auto& p = m.element_blocks.at(ElementType::PGON);
  // Offsets hold one entry per row, the end of that row in data: an empty first row ends at 0, and
  // the tetrahedron row below ends at 15.
  EXPECT_EQ(p.connectivity.poly().data.len(), 0u);
  EXPECT_EQ(p.connectivity.poly().offsets.to_vec(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(p.families.to_vec(), (std::vector<std::uint64_t>{7}));
  m.add_element(ElementType::PHED, tet_phed_row());
  EXPECT_EQ(m.element_blocks.at(ElementType::PHED).connectivity.poly().offsets.to_vec(), (std::vector<std::uint64_t>{15}));
}

TEST(AddElement, ClonesKeepTheirContent) {
  auto m = two_tris_and_a_quad();
  const auto clone = m;
  m.add_element(ElementType::TRI3, kTri, 3);
  EXPECT_EQ(clone.element_blocks.at(ElementType::TRI3).len(), 2u);
  EXPECT_EQ(clone.element_blocks.at(ElementType::TRI3).families.len(), 2u);
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).len(), 3u);
}

TEST(AddElement, FieldsAreLeftOneRowShort) {
  auto m = two_tris_and_a_quad();
  m.element_blocks.at(ElementType::TRI3).fields["T"] = ArrayF64::from_vec({1, 2});
  m.add_element(ElementType::TRI3, kTri);
  // add_element extends connectivity and families only, so field T keeps its 2 values while the
  // block now has 3 rows.
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).fields.at("T").len(), 2u);
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).len(), 3u);
}

TEST(AddElement, IsLinearInTheNumberOfElements) {
  UMeshBase m(ArrayF64(Shape{3, 2}));
  for (int i = 0; i < 200000; ++i) m.add_element(ElementType::TRI3, kTri);
  const void* conn = m.element_blocks.at(ElementType::TRI3).connectivity.regular().buffer_id();
  m.add_element(ElementType::TRI3, kTri);
  // A uniquely held block grows in place: no copy per element.
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).connectivity.regular().buffer_id(), conn);
}

TEST(AppendCoord, AppendsOrReportsTheShapeError) {
  UMeshBase m(ArrayF64(Shape{10, 3}));
  const double p3[] = {1, 2, 3}, p2[] = {1, 2};
  EXPECT_TRUE(m.append_coord(p3));
  EXPECT_EQ(m.num_nodes(), 11u);
  EXPECT_EQ(m.coords.at(10, 2), 3.0);
  // A 2-value point against 3 columns is refused with false and no node is added; an array of
  // shape 0 by 0 refuses a 3-value point the same way.
  EXPECT_FALSE(m.append_coord(p2));
  EXPECT_EQ(m.num_nodes(), 11u);
  UMeshBase empty3(ArrayF64(Shape{0, 3}));
  const double origin[] = {0, 0, 0};
  EXPECT_TRUE(empty3.append_coord(origin));
  EXPECT_EQ(empty3.num_nodes(), 1u);
  UMeshBase empty0(ArrayF64(Shape{0, 0}));
  EXPECT_FALSE(empty0.append_coord(origin));
}

TEST(ElementMut, WritesThroughCopyOnWrite) {
  auto m = two_tris_and_a_quad();
  // The fixture holds two triangles, so index 2 is out of range, and it has no HEX8 block.
  EXPECT_THROW(m.element_mut({ElementType::TRI3, 2}), Stop);
  EXPECT_THROW(m.element_mut({ElementType::HEX8, 0}), Stop);
  const auto clone = m;
  // Writes through the returned handle reach m only: the clone taken just before still reads nodes
  // 1, 3, 2 and family 0.
  auto e = m.element_mut({ElementType::TRI3, 1});
  e.nodes[0] = 5;
  e.family = 9;
  EXPECT_EQ(vec(m.element({ElementType::TRI3, 1}).nodes), (std::vector<std::uint64_t>{5, 3, 2}));
  EXPECT_EQ(m.element({ElementType::TRI3, 1}).family, 9u);
  EXPECT_EQ(vec(clone.element({ElementType::TRI3, 1}).nodes), (std::vector<std::uint64_t>{1, 3, 2}));
  EXPECT_EQ(clone.element({ElementType::TRI3, 1}).family, 0u);
}

TEST(Update, ReplacesBlocksOfTheSameDimension) {
  auto m = two_tris_and_a_quad();
  const std::uint64_t seg[] = {0, 1};
  m.add_element(ElementType::SEG2, seg);
  UMeshBase other(m.coords);
  const std::uint64_t seg2[] = {1, 2};
  other.add_element(ElementType::SEG2, seg2);
  other.add_element(ElementType::SEG2, seg2);
  // The SEG2 block that was replaced comes back alone, one row long, in a mesh sharing m's
  // coordinate buffer, while TRI3 and QUAD4 stay in m.
  auto old = m.update(std::move(other));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->coords.buffer_id(), m.coords.buffer_id());
  EXPECT_EQ(old->element_blocks.size(), 1u);
  EXPECT_EQ(old->element_blocks.at(ElementType::SEG2).len(), 1u);
  EXPECT_EQ(m.element_blocks.at(ElementType::SEG2).len(), 2u);
  EXPECT_TRUE(m.block(ElementType::TRI3) && m.block(ElementType::QUAD4));

  UMeshBase vertices(m.coords);
  vertices.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{0});
  // A mesh whose only block is of a type m lacks gives no old mesh, yet its VERTEX block is added;
  // a mesh without elements gives none and leaves m unchanged.
  EXPECT_FALSE(m.update(std::move(vertices)));
  EXPECT_TRUE(m.block(ElementType::VERTEX));
  const auto before = m;
  EXPECT_FALSE(m.update(UMeshBase(m.coords)));
  EXPECT_EQ(m, before);
}
