/*
 * Tests the transfer operator, which maps per-cell source values onto target cells through one
 * row-sparse weight table per target element type. It also covers the helpers that check mesh
 * dimensions and build fixed-width row offsets. Source cells are numbered across the field's
 * arrays in block order, so a TRI3 array followed by a QUAD4 array gives cells 0, 1 and 2. Each
 * target value is its row's weighted sum, or the given default for an empty row. apply_update
 * writes that result into a named field of the target's matching block, and the tests pin the
 * exact stop messages and debug text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mesh_fixtures.h"
#include "tools/transfer/operator.h"

using namespace velkran::testing;
using namespace velkran::tools::transfer;

namespace {

ArrayF64 col(ArrayBuffer<double> v) { return ArrayF64::from_vec(std::move(v)); }

// Three source cells, three TRI3 target rows: row 0 from cells 0 and 2, row 1 empty, row 2 from
// cell 1.
TransferOperator small_operator(TransferMethod method) {
  // Row 0 takes cells 0 and 2 with weights 0.5 and 1.0, row 1 has no entries because row_ptr
  // repeats 2, and row 2 takes cell 1 with weight 0.25; the measures 2, 1, 1 matter only for the
  // intensive conservative case.
  RowSparse r{col({2.0, 1.0, 1.0}), {0, 2, 2, 3}, {0, 2, 1}, {0.5, 1.0, 0.25}};
  // The three declared source cells must equal the total entry count of any field passed to apply.
  return TransferOperator{method, Dimension::D2, Dimension::D2, 3, {{ElementType::TRI3, r}}};
}

// TRI3 cells 0, 1 and QUAD4 cell 2 of the source numbering.
FieldBase source_values(ArrayF64 tri, ArrayF64 quad) {
  return FieldBase::create({{ElementType::TRI3, std::move(tri)}, {ElementType::QUAD4, std::move(quad)}});
}

// Three nodes whose coordinate width sets the space dimension, with one TRI3 cell so the
// topological dimension is D2.
UMeshBase mesh_with_columns(std::size_t cols) {
  UMeshBase m(ArrayF64(Shape{3, cols}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  return m;
}

}  // namespace

// Each case passes every earlier check and breaks only the next: shared space dimension, then a
// supported space dimension, then a non-empty source, then a non-empty target.
TEST(TransferOperator, ValidatedDimsChecksInOrder) {
  const auto m2 = mesh_with_columns(2), m3 = mesh_with_columns(3), m1 = mesh_with_columns(1);
  const UMeshBase empty2(ArrayF64(Shape{0, 2}));
  EXPECT_EQ(stop_text([&] { validated_dims(m2, m3, "Inverse-distance"); }),
            "Source and target meshes should share the same space dimension, got source = 2D and target = 3D");
  EXPECT_EQ(stop_text([&] { validated_dims(m1, m1, "Moving least-squares"); }),
            "Moving least-squares transfer is only supported in 2D and 3D space, got 1D");
  EXPECT_EQ(stop_text([&] { validated_dims(empty2, empty2, "Constant piecewise"); }), "Source mesh should not be empty");
  EXPECT_EQ(stop_text([&] { validated_dims(m2, empty2, "Constant piecewise"); }), "Target mesh should not be empty");
  const auto d = validated_dims(m3, m3, "Conservative P0");
  EXPECT_EQ(d.src_dim, Dimension::D2);
  EXPECT_EQ(d.target_dim, Dimension::D2);
  EXPECT_EQ(d.space_dim, 3u);
}

TEST(TransferOperator, BuildRowPtr) {
  // Every row holds the same count of entries, so offsets step by it: 3 rows of 2 give 0, 2, 4, 6,
  // and 0 rows leave only the leading 0.
  EXPECT_EQ(build_row_ptr(3, 2), (std::vector<std::uint64_t>{0, 2, 4, 6}));
  EXPECT_EQ(build_row_ptr(0, 4), (std::vector<std::uint64_t>{0}));
}

TEST(TransferOperator, ApplyWeighsRowsAndScalesOnlyConservativeIntensive) {
  const auto values = source_values(col({1, 2}), col({4}));
  const auto p0 = small_operator(ConservativeP0{});
  // Row 0 is 0.5 × 1 + 1.0 × 4 = 4.5, the empty row 1 takes the default -1, and row 2 is 0.25 × 2
  // = 0.5.
  EXPECT_EQ(p0.apply(values, FieldNature::Extensive, -1.0).map.at(ElementType::TRI3), col({4.5, -1.0, 0.5}));
  // Intensive: each row times 1 / measure; the empty row keeps the default unscaled.
  EXPECT_EQ(p0.apply(values, FieldNature::Intensive, -1.0).map.at(ElementType::TRI3), col({2.25, -1.0, 0.5}));
  // Inverse distance does not divide by the measure even for an intensive field, so the sums stay
  // 4.5 and 0.5 and the empty row takes 7.
  const auto idw = small_operator(InverseDistance{});
  EXPECT_EQ(idw.apply(values, FieldNature::Intensive, 7.0).map.at(ElementType::TRI3), col({4.5, 7.0, 0.5}));
}

TEST(TransferOperator, ApplyKeepsTrailingComponentAxes) {
  const auto op = small_operator(InverseDistance{});
  // Rows combine whole vectors: row 0 is 0.5 × (1, 10, 100) + (4, 40, 400), the empty row is
  // zeros, and row 2 is 0.25 × (2, 20, 200).
  const auto vec3 = source_values(f64s({2, 3}, {1, 10, 100, 2, 20, 200}), f64s({1, 3}, {4, 40, 400}));
  const auto out3 = op.apply(vec3, FieldNature::Extensive, 0.0).map.at(ElementType::TRI3);
  EXPECT_EQ(out3, f64s({3, 3}, {4.5, 45, 450, 0, 0, 0, 0.5, 5, 50}));
  const auto mat = source_values(ArrayF64(Shape{2, 2, 2}), ArrayF64(Shape{1, 2, 2}));
  EXPECT_EQ(op.apply(mat, FieldNature::Extensive, 0.0).map.at(ElementType::TRI3).shape(), (Shape{3, 2, 2}));
  // A strided (non-contiguous) view is read by its logical rows.
  const auto strided = FieldBase::create({{ElementType::TRI3, f64s({3, 2}, {1, 9, 2, 9, 4, 9}).transposed().index_axis0(0)}});
  EXPECT_EQ(op.apply(strided, FieldNature::Extensive, 0.0).map.at(ElementType::TRI3), col({4.5, 0.0, 0.5}));
}

TEST(TransferOperator, ApplyStops) {
  const auto op = small_operator(InverseDistance{});
  // The first element type decides the dimension, although TRI3 would fit.
  const auto mixed = FieldBase::create({{ElementType::SEG2, col({1})}, {ElementType::TRI3, col({1, 2})}});
  EXPECT_EQ(stop_text([&] { op.apply(mixed, FieldNature::Intensive, 0.0); }),
            "The field should be defined on the source topological dimension D2, got Some(D1)");
  EXPECT_EQ(stop_text([&] { op.apply(FieldBase{}, FieldNature::Intensive, 0.0); }),
            "The field should be defined on the source topological dimension D2, got None");
  auto ten = small_operator(InverseDistance{});
  ten.n_src = 10;
  EXPECT_EQ(stop_text([&] { ten.apply(FieldBase::create({{ElementType::TRI3, ArrayF64(Shape{11})}}), FieldNature::Intensive, 0.0); }),
            "The field should have one entry per source cell, got 11 for 10");
  // Trailing axes of 3 and 2 cannot be stacked into one source sequence, so the stop carries the
  // array shape error.
  EXPECT_EQ(stop_text([&] { op.apply(source_values(ArrayF64(Shape{2, 3}), ArrayF64(Shape{1, 2})), FieldNature::Intensive, 0.0); }),
            "ShapeError/IncompatibleShape: incompatible shapes");
  auto no_data = op;
  // With every row table removed there is no output block, and the stop reports an empty field.
  no_data.data.clear();
  EXPECT_EQ(stop_text([&] { no_data.apply(source_values(col({1, 2}), col({4})), FieldNature::Intensive, 0.0); }),
            "A field should not be empty.");
}

TEST(TransferOperator, ApplyWithoutSourceCellsStopsInsteadOfDividingByZero) {
  // The zero-entry field agrees with n_src = 0 and the single target row is empty, yet apply stops
  // with the n_src message instead of returning a default-filled row.
  TransferOperator op{ConstantPiecewise{}, Dimension::D2, Dimension::D2, 0,
                      {{ElementType::TRI3, RowSparse{col({1.0}), {0, 0}, {}, {}}}}};
  EXPECT_EQ(stop_text([&] { op.apply(FieldBase::create({{ElementType::TRI3, col({})}}), FieldNature::Intensive, 0.0); }),
            "The transfer operator has no source cells (n_src = 0): there are no values to transfer");
}

TEST(TransferOperator, ApplyRefusesBrokenRows) {
  auto op = small_operator(InverseDistance{});
  op.data[0].second.src_idx[1] = 3;  // not below n_src
  EXPECT_NE(stop_text([&] { op.apply(source_values(col({1, 2}), col({4})), FieldNature::Intensive, 0.0); }), "<no stop>");
  op = small_operator(InverseDistance{});
  // Offsets that run past the three entries and then decrease must also be refused; these checks
  // require some stop, not its text.
  op.data[0].second.row_ptr = {0, 2, 9, 3};
  EXPECT_NE(stop_text([&] { op.apply(source_values(col({1, 2}), col({4})), FieldNature::Intensive, 0.0); }), "<no stop>");
}

TEST(TransferOperator, ApplyUpdateStoresOnTheTarget) {
  const auto op = small_operator(InverseDistance{});
  UMeshBase target(ArrayF64(Shape{5, 2}));
  target.element_blocks.emplace(ElementType::TRI3,
                                ElementBlockBase::new_regular(ElementType::TRI3, u64s({3, 3}, {0, 1, 2, 1, 2, 3, 2, 3, 4})));
  const auto values = source_values(col({1, 2}), col({4}));
  // The first store displaces nothing, so the result is empty and the field holds the transferred
  // values, with 0 in the empty row.
  EXPECT_FALSE(op.apply_update(target, "p", values, FieldNature::Extensive, 0.0));
  EXPECT_EQ(target.element_blocks.at(ElementType::TRI3).fields.at("p"), col({4.5, 0.0, 0.5}));
  // Storing again under the same name returns the previous array; only the empty row changes, to
  // the new default 1.
  const auto displaced = op.apply_update(target, "p", values, FieldNature::Extensive, 1.0);
  ASSERT_TRUE(displaced);
  EXPECT_EQ(displaced->map.at(ElementType::TRI3), col({4.5, 0.0, 0.5}));
  EXPECT_EQ(target.element_blocks.at(ElementType::TRI3).fields.at("p"), col({4.5, 1.0, 0.5}));
  // A mesh whose block has other element counts than the operator's rows is left unchanged.
  UMeshBase other(ArrayF64(Shape{3, 2}));
  other.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_EQ(stop_text([&] { op.apply_update(other, "p", values, FieldNature::Extensive, 0.0); }),
            "The transferred values have 3 rows for the TRI3 block of 1 elements");
  EXPECT_TRUE(other.element_blocks.at(ElementType::TRI3).fields.empty());
  // Block types must match both ways: rows for a block the mesh lacks, or a block of the
  // dimension without rows, leave the mesh unchanged too.
  UMeshBase quads(ArrayF64(Shape{4, 2}));
  quads.element_blocks.emplace(ElementType::QUAD4,
                               ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 3})));
  const UMeshBase quads_before = quads;
  EXPECT_EQ(stop_text([&] { op.apply_update(quads, "p", values, FieldNature::Extensive, 0.0); }),
            "The transferred values are laid out for a TRI3 block, which the target mesh does not have");
  auto both = target;
  both.element_blocks.emplace(ElementType::QUAD4,
                              ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 2, 3})));
  const UMeshBase both_before = both;
  // The TRI3 rows fit, but the QUAD4 block shares dimension D2 and has no rows, so the whole store
  // is refused and the earlier "p" field is kept.
  EXPECT_EQ(stop_text([&] { op.apply_update(both, "q", values, FieldNature::Extensive, 0.0); }),
            "The field has no array for the QUAD4 block of dimension D2");
  EXPECT_EQ(quads, quads_before);
  EXPECT_EQ(both, both_before);
}

TEST(TransferOperator, TextForms) {
  // Passing true gives the pretty form: one field per line, four-space indents and trailing
  // commas.
  EXPECT_EQ(debug_string(TransferMethod{InverseDistance{4, 2.0}}), "InverseDistance { k: 4, exponent: 2.0 }");
  EXPECT_EQ(debug_string(TransferMethod{InverseDistance{4, 2.0}}, true),
            "InverseDistance {\n    k: 4,\n    exponent: 2.0,\n}");
  EXPECT_EQ(debug_string(TransferMethod{ConservativeP0{}}), "ConservativeP0");
  // Defaults show in the text: Centroid location, and k 10 with Constant weighting; exponents
  // always print with a decimal point.
  EXPECT_EQ(debug_string(TransferMethod{ConstantPiecewise{}}), "ConstantPiecewise { point_location: Centroid }");
  EXPECT_EQ(debug_string(TransferMethod{MovingLeastSquares{10, DistanceWeighting::compact_support(3)}}),
            "MovingLeastSquares { k: 10, weighting: CompactSupport { exponent: 3.0 } }");
  EXPECT_EQ(debug_string(TransferMethod{MovingLeastSquares{}}), "MovingLeastSquares { k: 10, weighting: Constant }");
  EXPECT_EQ(debug_string(FieldNature::Extensive), "Extensive");

  const auto op = small_operator(ConservativeP0{});
  EXPECT_EQ(debug_string(op),
            "TransferOperator { method: ConservativeP0, src_dim: D2, target_dim: D2, n_src: 3, data: [(TRI3, RowSparse { "
            "target_measure: [2.0, 1.0, 1.0], shape=[3], strides=[1], layout=CFcf (0xf), const ndim=1, row_ptr: [0, 2, 2, 3], "
            "src_idx: [0, 2, 1], weights: [0.5, 1.0, 0.25] })] }");
  TransferOperator one{MovingLeastSquares{10, DistanceWeighting::inverse_distance(1.5)}, Dimension::D2, Dimension::D1, 1,
                       {{ElementType::SEG2, RowSparse{col({1.0}), {0, 1}, {0}, {1.0}}}}};
  // In the pretty form the target_measure array stays on one line with its shape and layout, while
  // the plain vectors list one entry per line.
  EXPECT_EQ(debug_string(one, true),
            "TransferOperator {\n"
            "    method: MovingLeastSquares {\n"
            "        k: 10,\n"
            "        weighting: InverseDistance {\n"
            "            exponent: 1.5,\n"
            "        },\n"
            "    },\n"
            "    src_dim: D2,\n"
            "    target_dim: D1,\n"
            "    n_src: 1,\n"
            "    data: [\n"
            "        (\n"
            "            SEG2,\n"
            "            RowSparse {\n"
            "                target_measure: [1.0], shape=[1], strides=[1], layout=CFcf (0xf), const ndim=1,\n"
            "                row_ptr: [\n"
            "                    0,\n"
            "                    1,\n"
            "                ],\n"
            "                src_idx: [\n"
            "                    0,\n"
            "                ],\n"
            "                weights: [\n"
            "                    1.0,\n"
            "                ],\n"
            "            },\n"
            "        ),\n"
            "    ],\n"
            "}");
}
