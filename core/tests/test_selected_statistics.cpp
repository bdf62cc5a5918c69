// Statistics and integrals of an expression over the chosen elements of a mesh.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "field_fixtures.h"
#include "fields/selected_statistics.h"
#include "mesh/gather_rows.h"
#include "param_names.h"
#include "select_fixtures.h"
#include "tools/measure.h"

using namespace velkran::testing;
using namespace velkran::fields;

namespace {

// The rows of the chosen elements of every block of dimension 2 holding `name`, and their measures.
struct Gathered {
  std::vector<ArrayF64> rows, measures;
};

Gathered gathered(const UMeshBase& m, const std::string& name, const ElementIds& chosen) {
  const auto measures = velkran::tools::measure::measure(m, Dimension::D2);
  Gathered out;
  for (const auto& [t, list] : chosen.ids) {
    if (dimension(t) != Dimension::D2 || list.empty()) continue;
    out.rows.push_back(gather_rows(m.block(t)->fields.at(name), list));
    out.measures.push_back(gather_rows(measures.at(t), list));
  }
  return out;
}

std::vector<std::uint64_t> bits_of(const ReduceVal& r) {
  std::vector<std::uint64_t> out;
  const auto values =
      r.is_scalar() ? std::vector<double>{std::get<double>(r.value)} : std::get<ArrayF64>(r.value).to_vec();
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// Fields of one value, of a vector and of a matrix per element.
const std::vector<std::pair<std::string, Shape>> kComponents = {{"scalar", {}}, {"vector", {3}}, {"matrix", {2, 2}}};

// Two triangles and a quadrangle carrying T, two segments carrying E.
UMeshBase small_mesh() {
  UMeshBase m = two_tris_and_a_quad();
  m.add_element(SEG2, std::vector<std::uint64_t>{0, 1});
  m.add_element(SEG2, std::vector<std::uint64_t>{1, 4});
  m.element_blocks.at(TRI3).fields["T"] = f64s({2}, {1, 2});
  m.element_blocks.at(QUAD4).fields["T"] = f64s({1}, {6});
  m.element_blocks.at(SEG2).fields["E"] = f64s({2}, {10, 20});
  return m;
}

}  // namespace

// Chosen triangles, quadrangles and polygons of a mesh long enough for several ranges of measures
// (more than 65536 chosen triangles), with scalar, vector and tensor values: the bits of reducing
// the gathered rows, and of summing them weighted by the gathered measures, on every pool size.
TEST(SelectedStatistics, TheBitsOfTheGatheredRowsOnEveryPoolSize) {
  const std::uint64_t n = 400;
  UMeshBase m = jittered_mesh_2d(n);
  for (std::uint64_t i = 0; i + 2 < n; i += 3) {
    m.add_element(ElementType::PGON, std::vector<std::uint64_t>{i, i + 1, i + n + 2, i + n + 1});
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  ElementIds chosen;
  for (auto& [t, b] : m.element_blocks) {
    for (const auto& [name, components] : kComponents) {
      Shape shape{b.len()};
      shape.insert(shape.end(), components.begin(), components.end());
      ArrayBuffer<double> v(shape_size(shape));
      for (double& x : v) x = u(rng);
      b.fields[name] = ArrayF64(shape, std::move(v));
    }
    std::vector<std::uint64_t> list;
    for (std::uint64_t i = 0; i < b.len(); ++i) {
      if (rng() % 3 != 0) list.push_back(i);
    }
    chosen.ids.emplace(t, std::move(list));
  }
  ASSERT_GT(chosen.ids.at(TRI3).size(), 100000u);
  for (const auto& [name, components] : kComponents) {
    const Gathered g = gathered(m, name, chosen);
    std::vector<ArrayF64> weighted;
    for (std::size_t b = 0; b < g.rows.size(); ++b) weighted.push_back(measure_weighted(g.measures[b], g.rows[b]));
    const auto want_integral = bits_of(reduce_blocks(weighted, ReduceOp::Sum, 0));
    const auto want_std = bits_of(reduce_blocks(g.rows, ReduceOp::Std, 1));
    const FieldExpr e = FieldExpr::field(name);
    const auto [one, eight] = on_pools_1_and_8([&] {
      return std::pair{bits_of(integrate_selected(m, e, chosen)),
                       bits_of(reduce_selected(m, e, chosen, ReduceOp::Std, 1))};
    });
    EXPECT_EQ(one, eight);
    EXPECT_EQ(one.first, want_integral) << name;
    EXPECT_EQ(one.second, want_std) << name;
  }
}

// A constant is the value of every chosen element of the topological dimension.
TEST(SelectedStatistics, AConstantStandsForEveryChosenElement) {
  const UMeshBase m = small_mesh();
  const ElementIds chosen = ids({{TRI3, {0, 1}}, {QUAD4, {0}}, {SEG2, {1}}});
  const FieldExpr pair = FieldExpr::array(f64s({2}, {1, -2}));
  EXPECT_EQ(std::get<ArrayF64>(reduce_selected(m, pair, chosen, ReduceOp::Sum, 0).value).to_vec(),
            (std::vector<double>{3, -6}));
  // Areas 0.5, 0.5 and 1.
  EXPECT_EQ(std::get<ArrayF64>(integrate_selected(m, pair, chosen).value).to_vec(), (std::vector<double>{2, -4}));
  EXPECT_EQ(std::get<double>(integrate_selected(m, FieldExpr::field("T"), chosen).value), 7.5);
}

struct RefusalCase {
  const char* name;
  ElementIds chosen;
  std::function<FieldExpr()> expr;
  std::string statistic, integral;
};

class SelectedRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The first failure in the order of the road wins.
TEST_P(SelectedRefusals, ComeInTheOrderOfTheRoad) {
  const auto& c = GetParam();
  const UMeshBase m = small_mesh();
  EXPECT_EQ(failure([&] { (void)reduce_selected(m, c.expr(), c.chosen, ReduceOp::Mean, 0); }), c.statistic);
  EXPECT_EQ(failure([&] { (void)integrate_selected(m, c.expr(), c.chosen); }), c.integral);
}

const std::string kNoneOn2 = "value error: the selection contains no elements carrying fields on dimension 2 elements";

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedRefusals,
    ::testing::Values(
        RefusalCase{"NothingChosenBeforeTheExpressionsFields", ElementIds{}, [] { return FieldExpr::field("nowhere"); },
                    "value error: the selection is empty", "value error: the selection is empty"},
        RefusalCase{"SegmentsOnly", ids({{SEG2, {0, 1}}}), [] { return FieldExpr::field("T"); }, kNoneOn2, kNoneOn2},
        RefusalCase{"ATypeWithoutElements", ids({{TRI3, {}}}), [] { return FieldExpr::measure(); }, kNoneOn2, kNoneOn2},
        RefusalCase{"AFieldMissingAtTheTopologicalDimension", ids({{SEG2, {0}}}), [] { return FieldExpr::field("E"); },
                    "value error: expression references field 'E' which is not available on dimension 2 elements",
                    "value error: expression references field 'E' which is not available on dimension 2 elements"},
        RefusalCase{"ValuesOnATypeWithoutMeasures", ids({{SEG2, {1}}}), [] { return transfer_to_segments(2); },
                    "<none>", "value error: missing measure for an element type present in the selection"},
        RefusalCase{"RowsLaidOutForAnotherMesh", ids({{SEG2, {1}}}), [] { return transfer_to_segments(3); },
                    "value error: the values of the expression on the SEG2 block have shape [3] but the block has 2 "
                    "elements",
                    "value error: missing measure for an element type present in the selection"},
        RefusalCase{"AnIndexPastItsBlock", ids({{TRI3, {0, 2}}}), [] { return FieldExpr::field("T"); },
                    "stop: index out of bounds: TRI3 element 2 of 2", "stop: index out of bounds: TRI3 element 2 of 2"}),
    CaseName{});

// Every element of the dimension is measured, chosen or not: a block without a measure stops the
// integral whatever was chosen, and leaves the statistics alone.
TEST(SelectedStatistics, AnUnchosenBlockWithoutMeasureStopsTheIntegral) {
  UMeshBase m = small_mesh();
  m.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  m.element_blocks.at(ElementType::TRI6).fields["T"] = f64s({1}, {0});
  const ElementIds chosen = ids({{TRI3, {1}}});
  EXPECT_EQ(std::get<double>(reduce_selected(m, FieldExpr::field("T"), chosen, ReduceOp::Max, 0).value), 2.0);
  EXPECT_EQ(failure([&] { (void)integrate_selected(m, FieldExpr::field("T"), chosen); }),
            "stop: not implemented: measure2 is not implemented for element type TRI6");
}
