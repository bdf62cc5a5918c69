/*
 * Checks how the factory functions of FieldExpr build the expression tree: each factory gives a
 * node of the expected kind with its operands in order. Copying a node keeps the same child
 * pointers but duplicates the node's own payload, which can be an array constant or a transfer's
 * per-element values. A ComponentList holds index lists of any length. A tree 100 000 nodes deep
 * can be built, shared with a copy and released.
 */
#include <gtest/gtest.h>

#include "field_fixtures.h"
#include "fields/field_expr.h"

using namespace velkran::testing;
using namespace velkran::fields;
using velkran::tools::transfer::FieldNature;

// Each member pointer is called with the field "a" first and the scalar second, so the check fails
// if any factory swaps its operands.
TEST(FieldExpr, ConstructorsKeepTheOperandOrder) {
  for (auto [build, op] : {std::pair{&FieldExpr::add, BinaryOp::Add}, std::pair{&FieldExpr::sub, BinaryOp::Sub},
                           std::pair{&FieldExpr::mul, BinaryOp::Mul}, std::pair{&FieldExpr::div, BinaryOp::Div},
                           std::pair{&FieldExpr::matmul, BinaryOp::MatMul}}) {
    // A scalar is stored as a zero-dimensional Array node, which is why the right child is read
    // through get_if<Array> and flattens to {2.0}.
    const FieldExpr e = build(FieldExpr::field("a"), FieldExpr::scalar(2.0));
    ASSERT_EQ(e.kind(), FieldExpr::Kind::BinaryExpr);
    const auto& b = *e.get_if<FieldExpr::BinaryExpr>();
    EXPECT_EQ(b.op, op);
    EXPECT_EQ(b.left->get_if<FieldExpr::Field>()->name, "a");
    EXPECT_EQ(b.right->get_if<FieldExpr::Array>()->values.to_vec(), (std::vector<double>{2.0}));
  }
  EXPECT_EQ(name(FieldExpr::nz().kind()), "Nz");
  EXPECT_EQ(name(FieldExpr::transfer(tri(iota({1})), nullptr, Dimension::D1, 0.0, FieldNature::Intensive).kind()),
            "Transfer");
}

// A copy owns its node's payload and shares the node's children.
TEST(FieldExpr, CopiesShareChildrenAndCopyPayloads) {
  const FieldExpr sum = FieldExpr::add(FieldExpr::measure(), FieldExpr::x());
  const auto& original = *sum.get_if<FieldExpr::BinaryExpr>();
  // The count taken before clone() is compared after it: a rise of exactly one proves the child
  // pointer is shared rather than deep-copied.
  const long before = original.left.use_count();
  const FieldExpr copy = sum.clone();
  EXPECT_EQ(copy.get_if<FieldExpr::BinaryExpr>()->left, original.left);
  EXPECT_EQ(copy.get_if<FieldExpr::BinaryExpr>()->right, original.right);
  EXPECT_EQ(original.left.use_count(), before + 1);

  const FieldExpr constant = FieldExpr::array(iota({3}));
  // The values compare equal while the buffer ids differ, so a plain copy duplicates the array
  // payload instead of sharing it.
  const FieldExpr constant_copy = constant;
  EXPECT_NE(constant_copy.get_if<FieldExpr::Array>()->values.buffer_id(),
            constant.get_if<FieldExpr::Array>()->values.buffer_id());
  EXPECT_EQ(constant_copy.get_if<FieldExpr::Array>()->values, constant.get_if<FieldExpr::Array>()->values);

  const FieldExpr transfer = FieldExpr::transfer(tri(iota({2})), nullptr, Dimension::D2, -1.0, FieldNature::Extensive);
  const FieldExpr transfer_copy = transfer;
  const auto& t0 = *transfer.get_if<FieldExpr::Transfer>();
  const auto& t1 = *transfer_copy.get_if<FieldExpr::Transfer>();
  // The per-element values of a transfer are duplicated as well (the TRI3 buffer differs), while
  // the operator pointer and the scalar settings carry over unchanged.
  EXPECT_NE(t0.source_values.map.at(TRI3).buffer_id(), t1.source_values.map.at(TRI3).buffer_id());
  EXPECT_EQ(t0.source_values, t1.source_values);
  EXPECT_EQ(t1.op, t0.op);
  EXPECT_EQ(t1.tgt_dim, Dimension::D2);
  EXPECT_EQ(t1.default_value, -1.0);
  EXPECT_EQ(t1.nature, FieldNature::Extensive);
}

TEST(FieldExpr, ComponentListsHoldAnyNumberOfIndices) {
  EXPECT_TRUE(ComponentList{}.empty());
  const ComponentList two{4, 7}, five{1, 2, 3, 4, 5};
  EXPECT_EQ(std::vector<std::size_t>(two.values().begin(), two.values().end()), (std::vector<std::size_t>{4, 7}));
  EXPECT_EQ(five.size(), 5u);
  EXPECT_EQ(five.values()[4], 5u);
  const FieldExpr index = FieldExpr::index(FieldExpr::normal(), {1});
  EXPECT_EQ(index.get_if<FieldExpr::Index>()->components, ComponentList{1});
  EXPECT_EQ(index.get_if<FieldExpr::Index>()->expr->kind(), FieldExpr::Kind::Normal);
}

// 100 000 nested nodes, built in a loop, are released without recursion.
TEST(FieldExpr, DeepTreesAreDestroyedWithoutRecursion) {
  FieldExpr e = FieldExpr::field("T");
  // Each pass makes the previous tree the left child of a new sum, so the tree ends 100 000 levels
  // deep.
  for (int i = 0; i < 100000; ++i) e = FieldExpr::add(std::move(e), FieldExpr::scalar(1.0));
  FieldExpr copy = e;           // shares the whole chain below the root
  e = FieldExpr::measure();     // releases only the root: the chain is still held by the copy
  EXPECT_EQ(copy.kind(), FieldExpr::Kind::BinaryExpr);
  // This grows the shared chain to 200 000 levels. Both trees are released when the test ends, and
  // a recursive destructor would run out of stack at that point.
  for (int i = 0; i < 100000; ++i) copy = FieldExpr::unary(UnaryOp::Abs, std::move(copy));
}
