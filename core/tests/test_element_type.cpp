/*
 * Checks the element type tables: ordering by declaration with dimension never falling, node
 * counts, poly flags and exact name round trips. It also covers Dimension conversion and
 * subtraction, which stop when out of range, and ElementId ordering and ElementIds printing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mesh/element_type.h"
#include "mesh/stop.h"

using namespace velkran::mesh;

TEST(ElementType, SortsInDeclarationOrderAndDimensionNeverDecreases) {
  std::vector<ElementType> v = {ElementType::PHED, ElementType::TRI3, ElementType::VERTEX, ElementType::PGON,
                                ElementType::QUAD4};
  // Sorting follows declaration order, not names or node counts.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(type_list_text(v), "[VERTEX, TRI3, QUAD4, PGON, PHED]");
  // kAllElementTypes is walked in order and each dimension must be at least the previous one.
  for (std::size_t i = 1; i < kAllElementTypes.size(); ++i) {
    EXPECT_LE(dimension(kAllElementTypes[i - 1]), dimension(kAllElementTypes[i]));
  }
}

TEST(ElementType, TablesAndNames) {
  // A polygon has no fixed node count, so the lookup yields an empty result.
  EXPECT_FALSE(num_nodes(ElementType::PGON));
  EXPECT_EQ(num_nodes(ElementType::HEX21), 21u);
  EXPECT_EQ(num_nodes(ElementType::QUAD8), 8u);
  EXPECT_EQ(num_nodes(ElementType::SEG4), 4u);
  EXPECT_TRUE(is_poly(ElementType::SPLINE));
  EXPECT_FALSE(is_poly(ElementType::HEX8));
  EXPECT_EQ(dimension(ElementType::SPLINE), Dimension::D1);
  // Every type's name maps back to that type.
  for (auto t : kAllElementTypes) EXPECT_EQ(element_type_from_name(name(t)), t);
  EXPECT_EQ(element_type_from_name("SPLINE"), ElementType::SPLINE);
  // Lookup is exact: lower case or a trailing space finds nothing.
  EXPECT_FALSE(element_type_from_name("quad4"));
  EXPECT_FALSE(element_type_from_name("QUAD4 "));
}

TEST(Dimension, ConversionAndSubtraction) {
  EXPECT_EQ(dimension_try_from(3), Dimension::D3);
  EXPECT_FALSE(dimension_try_from(4));
  try {
    // 4 is above D3, so dimension_from stops, and FAIL catches a call that returns instead.
    dimension_from(4);
    FAIL();
  } catch (const Stop& s) {
    EXPECT_STREQ(s.what(), "i is higher than 3, could not convert into a dimension");
  }
  EXPECT_EQ(Dimension::D3 - Dimension::D1, Dimension::D2);
  EXPECT_EQ(Dimension::D2 - Dimension::D2, Dimension::D0);
  try {
    (void)(Dimension::D1 - Dimension::D2);
    FAIL();
  } catch (const Stop& s) {
    EXPECT_STREQ(s.what(), "i is higher than 3, could not convert into a dimension");
  }
  EXPECT_THROW((void)(Dimension::D0 - 1), Stop);
}

TEST(ElementId, PrintsAndOrdersByTypeThenIndex) {
  EXPECT_EQ(debug_string(ElementId{ElementType::TRI3, 5}), "ElementId(TRI3, 5)");
  // Type order decides first: TRI3 sorts before QUAD4 whatever the index.
  EXPECT_LT((ElementId{ElementType::TRI3, 7}), (ElementId{ElementType::QUAD4, 0}));
  EXPECT_LT((ElementId{ElementType::QUAD4, 0}), (ElementId{ElementType::QUAD4, 3}));
}

TEST(ElementIds, AddBlockConcatenatesAndKeepsTypeOrder) {
  ElementIds ids;
  const std::uint64_t q[] = {4};
  // QUAD4 is added first but printed after TRI3. The two TRI3 blocks join in order, and the
  // repeated 1 is kept.
  ids.add_block(ElementType::QUAD4, q);
  const std::uint64_t a[] = {0, 1}, b[] = {1};
  ids.add_block(ElementType::TRI3, a);
  ids.add_block(ElementType::TRI3, b);
  EXPECT_EQ(debug_string(ids), "ElementIds({TRI3: [0, 1, 1], QUAD4: [4]})");
}
