/*
 * Tests the conversion between regular element blocks and the general SPLINE, PGON and PHED
 * blocks, in both directions. polyze maps each block to the most general type of its dimension.
 * unpolyze maps polygons and polyhedra back to TRI3, QUAD4, TET4 or HEX8, or returns a text
 * message when it cannot. The helpers build one-element meshes and split unpolyze's variant result
 * into a mesh or its message. The cases cover round-trip face order, dropped block data, empty
 * blocks, which failure wins when several elements fail, and equal results for every thread pool
 * size.
 */
#include <gtest/gtest.h>

#include "param_names.h"
#include "tools/poly_conversion.h"
#include "topology_fixtures.h"

using namespace velkran::testing;
using namespace velkran::tools;

namespace {

constexpr auto S = kFaceSeparator;

// The coordinate array has num_nodes rows of 3, and only node indices matter here. The default of
// 24 rows covers every index the cases use, the largest being 20 for HEX21.
UMeshBase one_element(ElementType t, std::vector<std::uint64_t> nodes, std::size_t num_nodes = 24) {
  UMeshBase m(ArrayF64(Shape{num_nodes, 3}));
  m.add_element(t, nodes);
  return m;
}

UMeshBase unpolyzed(const UMeshBase& m) {
  auto r = unpolyze(m);
  // A conversion message is recorded as a non-fatal failure so its text appears in the report.
  // After that, std::get on the wrong alternative throws std::bad_variant_access.
  if (auto* message = std::get_if<std::string>(&r)) ADD_FAILURE() << *message;
  return std::get<UMeshBase>(std::move(r));
}

std::string unpolyze_failure(const UMeshBase& m) {
  auto r = unpolyze(m);
  // A successful conversion gives the text <converted>, which equals no expected message, so a
  // case that should fail but converts shows up in the comparison.
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<converted>";
}

}  // namespace

TEST(Polyze, TetAndHexBecomePolyhedraAndComeBackReversed) {
  const auto tet = polyze(one_element(ElementType::TET4, {10, 11, 12, 13}));
  // Each face is an S-separated node list, so the tet's four faces read 10 11 13, 11 12 13, 12 10
  // 13 and 10 12 11.
  EXPECT_EQ(rows_of(tet, ElementType::PHED), (Rows{{10, 11, 13, S, 11, 12, 13, S, 12, 10, 13, S, 10, 12, 11}}));
  // Rebuilt from those faces, the tet reads 10 11 13 12 rather than the input order: its
  // orientation comes back reversed.
  EXPECT_EQ(rows_of(unpolyzed(tet), ElementType::TET4), (Rows{{10, 11, 13, 12}}));

  const auto hex = polyze(one_element(ElementType::HEX8, {10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(rows_of(hex, ElementType::PHED), (Rows{{10, 13, 12, 11, S, 14, 15, 16, 17, S, 10, 11, 15, 14, S,
                                                    11, 12, 16, 15, S, 12, 13, 17, 16, S, 13, 10, 14, 17}}));
  // The bottom face comes back as the first PHED face lists it, 10 13 12 11. The top follows in
  // the matching order, 14 17 16 15.
  EXPECT_EQ(rows_of(unpolyzed(hex), ElementType::HEX8), (Rows{{10, 13, 12, 11, 14, 17, 16, 15}}));
}

TEST(Polyze, EveryTypeGoesToTheMostGeneralTypeOfItsDimension) {
  UMeshBase m(ArrayF64(Shape{24, 3}));
  m.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{7});
  m.add_element(ElementType::SEG3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{3, 4});
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{0, 1, 2, 3});
  m.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{9, 8, 7, 6, 5});
  std::vector<std::uint64_t> hex21(21);
  for (std::uint64_t i = 0; i < 21; ++i) hex21[i] = i;
  m.add_element(ElementType::HEX21, hex21);
  std::vector<std::uint64_t> tet10 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  m.add_element(ElementType::TET10, tet10);
  // A field, a nonzero family and a group are placed on the TRI6 block to check that polyze drops
  // all of them.
  auto& tris = m.element_blocks.at(ElementType::TRI6);
  tris.fields["f"] = ArrayF64::from_vec({1.0});
  tris.families = ArrayU64::from_vec({3});
  tris.groups.make_mut()["g"] = {3};

  const auto p = polyze(m);
  // Blocks come out in type order, not insertion order. SEG2 and SEG3 merge into SPLINE; QUAD4,
  // TRI6 and PGON merge into PGON; HEX21 and TET10 merge into PHED; VERTEX stays.
  EXPECT_EQ(block_types(p), (std::vector<ElementType>{ElementType::VERTEX, ElementType::SPLINE, ElementType::PGON, ElementType::PHED}));
  // Within a merged block, rows follow the order of their source types. The SEG2 row precedes the
  // SEG3 row even though it was added later.
  EXPECT_EQ(rows_of(p, ElementType::SPLINE), (Rows{{3, 4}, {0, 1, 2}}));
  // The TRI6 row keeps all six of its nodes as one polygon.
  EXPECT_EQ(rows_of(p, ElementType::PGON), (Rows{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}, {9, 8, 7, 6, 5}}));
  EXPECT_EQ(rows_of(p, ElementType::PHED),
            (Rows{{0, 1, 2, 4, 5, 6, S, 1, 2, 3, 5, 9, 8, S, 2, 3, 0, 9, 7, 6, S, 3, 0, 1, 7, 4, 8},
                  {0, 3, 2, 1, 8, 9, 10, 11, S, 4, 5, 6, 7, 12, 13, 14, 15, S, 0, 1, 5, 4, 8, 17, 12, 16, S,
                   1, 2, 6, 5, 9, 18, 13, 17, S, 2, 3, 7, 6, 10, 19, 14, 18, S, 3, 0, 4, 7, 11, 16, 15, 19}}));
  for (const auto& [t, b] : p.element_blocks) {
    EXPECT_TRUE(b.fields.empty());
    EXPECT_TRUE(b.groups->empty());
    for (auto f : b.families.to_vec()) EXPECT_EQ(f, 0u);
  }
  EXPECT_EQ(p.coords, m.coords);
  // The coordinates are equal but sit in a different buffer, so the result shares no coordinate
  // storage with the input.
  EXPECT_NE(p.coords.buffer_id(), m.coords.buffer_id());
}

TEST(Polyze, EmptyBlocksLeaveNoBlockAndShortRowsStop) {
  UMeshBase m(ArrayF64(Shape{4, 3}));
  m.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{0, 4})));
  EXPECT_TRUE(polyze(m).element_blocks.empty());
  // unpolyze also succeeds on a block with zero rows and leaves no block.
  EXPECT_TRUE(std::get<UMeshBase>(unpolyze(m)).element_blocks.empty());
  UMeshBase short_rows(ArrayF64(Shape{4, 3}));
  short_rows.element_blocks.emplace(ElementType::TET4,
                                    ElementBlockBase::new_regular(ElementType::TET4, u64s({1, 3}, {0, 1, 2})));
  // A 1 by 3 table cannot hold the four nodes of a TET4 row, so polyze throws Stop.
  EXPECT_THROW(polyze(short_rows), Stop);
}

TEST(Polyze, ABlockOfEmptyRowsKeepsItsZeroOffsets) {
  // Empty rows give their type no values at all: the offsets are still every one written.
  for (const std::size_t rows : {3, 200, 5000}) {
    UMeshBase m(ArrayF64(Shape{4, 3}));
    m.element_blocks.emplace(ElementType::PGON,
                             ElementBlockBase::new_poly(ElementType::PGON, ArrayU64(Shape{0}), ArrayU64(Shape{rows})));
    { std::vector<std::vector<std::uint64_t>> litter(64, std::vector<std::uint64_t>(rows, ~std::uint64_t{0})); }
    const auto p = polyze(m);
    const auto& offsets = p.block(ElementType::PGON)->connectivity.poly().offsets;
    // Every row is empty, so every row ends at data position 0.
    EXPECT_EQ(offsets.to_vec(), std::vector<std::uint64_t>(rows, 0)) << rows << " rows";
  }
}

TEST(Unpolyze, RegularCellsFirstThenConvertedOnes) {
  UMeshBase m(ArrayF64(Shape{8, 2}));
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{5, 6, 7});
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{1, 2, 3, 4});
  m.add_element(ElementType::QUAD4, std::vector<std::uint64_t>{4, 3, 2, 1});
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{3, 4, 5});
  // Existing TRI3 and QUAD4 rows stay first. Each converted PGON is appended to the block its node
  // count selects: three nodes give TRI3, four give QUAD4.
  const auto u = unpolyzed(m);
  EXPECT_EQ(block_types(u), (std::vector<ElementType>{ElementType::TRI3, ElementType::QUAD4}));
  EXPECT_EQ(rows_of(u, ElementType::TRI3), (Rows{{0, 1, 2}, {3, 4, 5}, {5, 6, 7}}));
  EXPECT_EQ(rows_of(u, ElementType::QUAD4), (Rows{{4, 3, 2, 1}, {1, 2, 3, 4}}));
  // polyze then unpolyze leaves TRI3 and QUAD4 as they were.
  EXPECT_EQ(rows_of(unpolyzed(polyze(u)), ElementType::TRI3), rows_of(u, ElementType::TRI3));
  EXPECT_EQ(rows_of(unpolyzed(polyze(u)), ElementType::QUAD4), rows_of(u, ElementType::QUAD4));
}

struct FailureCase {
  const char* name;
  ElementType type;
  std::vector<std::uint64_t> nodes;
  // When true, the element is polyzed before unpolyze, so a regular type reaches unpolyze as
  // SPLINE, PGON or PHED.
  bool polyze_first;
  const char* message;
};

class UnpolyzeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UnpolyzeFailure, ReportsItsMessage) {
  const auto& c = GetParam();
  auto m = one_element(c.type, c.nodes);
  if (c.polyze_first) m = polyze(m);
  EXPECT_EQ(unpolyze_failure(m), c.message);
}

// The MixedFaces case fails on node count before any edge check. NoOppositeFace has six four-node
// faces yet still fails, with its own message.
INSTANTIATE_TEST_SUITE_P(
    Messages, UnpolyzeFailure,
    ::testing::Values(
        FailureCase{"Segment", ElementType::SEG2, {0, 1}, true, "SPLINE cannot be converted to a regular element"},
        FailureCase{"Tri6", ElementType::TRI6, {0, 1, 2, 3, 4, 5}, true, "PGON with 6 nodes cannot be converted to TRI3 or QUAD4"},
        FailureCase{"Tet10", ElementType::TET10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true,
                    "Edge SortedVecKey([2, 4]) is shared by 1 faces (expected 2 for closed surface)"},
        FailureCase{"Hex21", ElementType::HEX21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, true,
                    "Edge SortedVecKey([1, 8]) is shared by 1 faces (expected 2 for closed surface)"},
        FailureCase{"NoFaces", ElementType::PHED, {S, S}, false, "PHED has no faces"},
        FailureCase{"MixedFaces", ElementType::PHED, {0, 1, 2, S, 0, 1, 2, 3}, false, "PHED faces have inconsistent node counts"},
        FailureCase{"OpenSurface", ElementType::PHED, {0, 1, 2, S, 0, 3, 1, S, 1, 3, 2}, false,
                    "Edge SortedVecKey([0, 2]) is shared by 1 faces (expected 2 for closed surface)"},
        FailureCase{"Bipyramid", ElementType::PHED,
                    {0, 1, 3, S, 1, 2, 3, S, 2, 0, 3, S, 1, 0, 4, S, 2, 1, 4, S, 0, 2, 4}, false,
                    "PHED with 6 faces of 3 nodes cannot be converted to TET4 or HEX8"},
        FailureCase{"NoOppositeFace", ElementType::PHED,
                    {0, 1, 2, 3, S, 3, 2, 1, 0, S, 0, 4, 5, 6, S, 6, 5, 4, 0, S, 1, 7, 8, 9, S, 9, 8, 7, 1}, false,
                    "Could not find opposite face for HEX8 reconstruction"}),
    CaseName{});

TEST(Unpolyze, FirstFailingElementInVisitingOrderDecides) {
  UMeshBase m(ArrayF64(Shape{8, 3}));
  m.add_element(ElementType::PGON, std::vector<std::uint64_t>{0, 1, 2, 3, 4});
  m.add_element(ElementType::SPLINE, std::vector<std::uint64_t>{0, 1});
  // The SPLINE message wins although the PGON, which would also fail, was added first. Failures
  // follow block visiting order, the same type order that polyze output shows, with SPLINE before
  // PGON.
  EXPECT_EQ(unpolyze_failure(m), "SPLINE cannot be converted to a regular element");
}

namespace {

// 3000 PGON elements of three nodes, but `faults` (index, node count) rows of other lengths; a
// count of 0 makes that row's offsets run backwards, so reading it stops.
UMeshBase polygons_with(std::vector<std::pair<std::size_t, std::size_t>> faults) {
  std::vector<std::uint64_t> data, offsets;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    std::size_t n = 3;
    for (const auto& [at, count] : faults) {
      if (at == i) n = count;
    }
    if (n == 0) {
      // Worked example: row 0 with three nodes leaves data 0 1 2 and offset 3. A count of 0 at row
      // 1 then pushes offset 2, below the previous one.
      offsets.push_back(data.size() - 1);
      continue;
    }
    // Node indices wrap at 24, the number of coordinate rows, so every row stays in range.
    for (std::size_t k = 0; k < n; ++k) data.push_back((i + k) % 24);
    offsets.push_back(data.size());
  }
  UMeshBase m(ArrayF64(Shape{24, 3}));
  m.element_blocks.emplace(ElementType::PGON,
                           ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec(buffer_of(data)), ArrayU64::from_vec(buffer_of(offsets))));
  return m;
}

}  // namespace

TEST(Unpolyze, TheEarliestFailingElementDecidesWhateverThePoolSize) {
  // Row 2100's message must win over row 2600's unreadable offsets and row 2900's six nodes,
  // whatever the pool size, because it is the earliest failing row.
  const auto later_stop = polygons_with({{2100, 5}, {2600, 0}, {2900, 6}});
  const auto earlier_stop = polygons_with({{1000, 0}, {2100, 5}});
  for (const std::size_t threads : {1, 2, 8}) {
    with_pool_size(threads, [&] {
      EXPECT_EQ(unpolyze_failure(later_stop), "PGON with 5 nodes cannot be converted to TRI3 or QUAD4");
      // rfind with position 0 checks that the Stop text starts with the row 1000 prefix. Here the
      // unreadable row comes before the five-node polygon, so the Stop is thrown instead of a
      // message.
      EXPECT_EQ(stop_text([&] { unpolyze(earlier_stop); }).rfind("indirect index: row 1000 ", 0), 0u);
    });
  }
}

TEST(PolyConversion, SameResultForEveryPoolSize) {
  const auto m = messy_mesh({"Messy", 9, 5000, 900, 0, 900, true});
  const auto polygons = polygons_with({});
  std::vector<UMeshBase> polyzed, unpolyzed_polygons;
  std::vector<std::string> failures;
  for (const std::size_t threads : {1, 2, 8}) {
    with_pool_size(threads, [&] {
      polyzed.push_back(polyze(m));
      // The message or <converted> that unpolyze gives for the mesh must be the same text for each
      // pool size.
      failures.push_back(unpolyze_failure(m));
      unpolyzed_polygons.push_back(unpolyzed(polygons));
    });
  }
  EXPECT_EQ(polyzed[1], polyzed[0]);
  EXPECT_EQ(polyzed[2], polyzed[0]);
  EXPECT_EQ(failures, std::vector<std::string>(3, failures[0]));
  EXPECT_EQ(unpolyzed_polygons[1], unpolyzed_polygons[0]);
  EXPECT_EQ(unpolyzed_polygons[2], unpolyzed_polygons[0]);
  // With no faults, all 3000 rows are triangles. Each becomes a TRI3 row with its nodes and row
  // order unchanged.
  EXPECT_EQ(rows_of(unpolyzed_polygons[0], ElementType::TRI3), rows_of(polygons, ElementType::PGON));
}
