/*
 * Tests FieldBase, which holds one array per element type, and the named fields a UMeshBase keeps
 * in its element blocks. Creation refuses an empty map; compatibility compares element types but
 * not shapes; a field's dimension follows its element types. A view shares buffers and to_owned
 * copies them. The mesh keys fields by name and dimension: a read needs the name in every block of
 * that dimension, update_field returns the field it replaced, and update_field or remove_field
 * either complete or leave the mesh unchanged.
 */
#include <gtest/gtest.h>

#include "mesh/field_base.h"
#include "mesh/umesh.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {

// Builds a one-axis array from the given values.
ArrayF64 col(ArrayBuffer<double> v) { return ArrayF64::from_vec(std::move(v)); }

// TRI3 (2 elements) + QUAD4 (1 element) + SEG2 (1 element).
UMeshBase mixed() {
  auto m = two_tris_and_a_quad();
  m.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 1});
  return m;
}

}  // namespace

TEST(FieldBase, CreationAndCompatibility) {
  EXPECT_EQ(stop_text([] { FieldBase::create({}); }), "A field should not be empty.");
  const auto both = FieldBase::create({{ElementType::QUAD4, col({1})}, {ElementType::TRI3, col({1, 2})}});
  const auto tri = FieldBase::create({{ElementType::TRI3, col({1})}});
  EXPECT_EQ(stop_text([&] { both.panic_if_incompatible_with(tri); }),
            "Fields with element types [TRI3, QUAD4], [TRI3] are not compatible for operation");
  const auto other_shapes = FieldBase::create({{ElementType::TRI3, ArrayF64(Shape{5, 3})}, {ElementType::QUAD4, col({})}});
  EXPECT_NO_THROW(both.panic_if_incompatible_with(other_shapes));
  EXPECT_EQ(both.dimension(), Dimension::D2);
  EXPECT_EQ(FieldBase::create({{ElementType::HEX8, col({1})}}).dimension(), Dimension::D3);
}

TEST(FieldBase, ViewSharesAndToOwnedCopies) {
  auto f = FieldBase::create({{ElementType::TRI3, col({1, 2})}});
  const auto v = f.view();
  // A view points at the same buffer; to_owned allocates a new one, so the later write to f does
  // not reach owned.
  EXPECT_EQ(v.map.at(ElementType::TRI3).buffer_id(), f.map.at(ElementType::TRI3).buffer_id());
  const auto owned = v.to_owned();
  EXPECT_NE(owned.map.at(ElementType::TRI3).buffer_id(), f.map.at(ElementType::TRI3).buffer_id());
  f.map.at(ElementType::TRI3).values_mut()[0] = 9;
  EXPECT_EQ(owned.map.at(ElementType::TRI3)[0], 1);
  // rfind from position 0 returns 0 only when the string starts with this prefix.
  EXPECT_EQ(debug_string(owned).rfind("FieldBase({TRI3: [1.0, 2.0], shape=[2]", 0), 0u);
}

TEST(MeshFields, ReadingNeedsTheNameInEveryBlockOfTheDimension) {
  auto m = mixed();
  m.element_blocks.at(ElementType::TRI3).fields["p"] = col({1, 2});
  // Only TRI3 holds p, while QUAD4 is also at D2, so the read returns nothing. fields() still
  // lists (p, D2) because a single block holding the name is enough for it.
  EXPECT_FALSE(m.field("p", Dimension::D2));
  EXPECT_FALSE(m.field("p"));  // defaults to the topological dimension, D2
  EXPECT_TRUE(m.fields().count({"p", Dimension::D2}));
  // With no D3 block, the read tries to build an empty field and stops, as does a mesh without
  // elements at 614.
  EXPECT_EQ(stop_text([&] { m.field("p", Dimension::D3); }), "A field should not be empty.");
  m.element_blocks.at(ElementType::QUAD4).fields["p"] = col({3});
  const auto p = m.field("p", Dimension::D2);
  ASSERT_TRUE(p);
  // The returned field shares the stored array's buffer rather than copying it.
  EXPECT_EQ(p->map.at(ElementType::QUAD4).buffer_id(), m.element_blocks.at(ElementType::QUAD4).fields.at("p").buffer_id());
  EXPECT_EQ(stop_text([] { UMeshBase(ArrayF64(Shape{0, 2})).field("p"); }), "A field should not be empty.");
}

TEST(MeshFields, SameNameAtTwoDimensionsIsTwoFields) {
  auto m = mixed();
  m.element_blocks.at(ElementType::TRI3).fields["p"] = col({1, 2});
  m.element_blocks.at(ElementType::QUAD4).fields["p"] = col({3});
  m.element_blocks.at(ElementType::SEG2).fields["p"] = col({4});
  // SEG2 is D1, so the same name yields two separate entries; removing the D1 one returns only the
  // SEG2 array and leaves D2 readable.
  EXPECT_EQ(m.fields(), (std::set<std::pair<std::string, Dimension>>{{"p", Dimension::D1}, {"p", Dimension::D2}}));
  const auto removed = m.remove_field("p", Dimension::D1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->element_types(), (std::vector<ElementType>{ElementType::SEG2}));
  EXPECT_TRUE(m.field("p", Dimension::D2));
}

TEST(MeshFields, UpdateAddsThenReplaces) {
  auto m = mixed();
  // The first update returns nothing because no field existed; the second returns the arrays it
  // replaced.
  EXPECT_FALSE(m.update_field("t", FieldBase::create({{ElementType::TRI3, col({1, 2})}, {ElementType::QUAD4, col({3})}})));
  const auto old = m.update_field("t", FieldBase::create({{ElementType::TRI3, col({5, 6})}, {ElementType::QUAD4, col({7})}}));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->map.at(ElementType::TRI3).to_vec(), (std::vector<double>{1, 2}));
  EXPECT_EQ(m.field("t")->map.at(ElementType::QUAD4).to_vec(), (std::vector<double>{7}));
}

TEST(MeshFields, UpdateWhenOnlySomeBlocksHoldTheNameDropsTheOldArrays) {
  auto m = mixed();
  m.element_blocks.at(ElementType::TRI3).fields["t"] = col({1, 2});
  // Only TRI3 held t, so there is no complete old field to return; the partial array is
  // overwritten anyway.
  EXPECT_FALSE(m.update_field("t", FieldBase::create({{ElementType::TRI3, col({5, 6})}, {ElementType::QUAD4, col({7})}})));
  EXPECT_EQ(m.field("t")->map.at(ElementType::TRI3).to_vec(), (std::vector<double>{5, 6}));
}

TEST(MeshFields, UpdateTakesTheDimensionOfTheFirstTypeAndDropsOthers) {
  auto tris = two_tris_and_a_quad();
  tris.element_blocks.erase(ElementType::QUAD4);
  const auto before = tris;
  EXPECT_EQ(stop_text([&] {
              tris.update_field("t", FieldBase::create({{ElementType::SEG2, col({1})}, {ElementType::TRI3, col({1, 2})}}));
            }),
            "A field should not be empty.");
  EXPECT_EQ(tris, before);
  // TRI3 gives D2; the PGON array has no block to go to and is dropped, and no block is created
  // for it.
  EXPECT_FALSE(tris.update_field("t", FieldBase::create({{ElementType::TRI3, col({1, 2})}, {ElementType::PGON, col({3})}})));
  EXPECT_EQ(tris.element_blocks.at(ElementType::TRI3).fields.at("t").to_vec(), (std::vector<double>{1, 2}));
  EXPECT_FALSE(tris.block(ElementType::PGON));
}

TEST(MeshFields, AStoppedUpdateChangesNothing) {
  auto m = mixed();
  m.element_blocks.at(ElementType::TRI3).fields["t"] = col({1, 2});
  const auto before = m;
  // The mesh has a QUAD4 block at D2 but the new field lacks it, so the update stops, and TRI3's
  // old t is kept as well.
  EXPECT_THROW(m.update_field("t", FieldBase::create({{ElementType::TRI3, col({5, 6})}})), Stop);  // no QUAD4 array
  EXPECT_EQ(m, before);
}

TEST(MeshFields, RemoveIsAllOrNothing) {
  auto m = mixed();
  m.element_blocks.at(ElementType::TRI3).fields["p"] = col({1, 2});
  // Removal needs the name in every block of the dimension; with QUAD4 lacking p, nothing is
  // removed and TRI3 keeps its array.
  EXPECT_FALSE(m.remove_field("p", Dimension::D2));
  EXPECT_TRUE(m.element_blocks.at(ElementType::TRI3).fields.count("p"));
  EXPECT_EQ(stop_text([&] { m.remove_field("p", Dimension::D3); }), "A field should not be empty.");
}
