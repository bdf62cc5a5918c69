// The integral of a field over a mesh, its measures made a range at a time.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fields/integral.h"
#include "fields/statistics.h"
#include "geometry_fixtures.h"
#include "tools/measure.h"

using namespace velkran::testing;
using namespace velkran::fields;

namespace {

// Values of the given component shape for every element of the blocks of dimension 2.
ArraysByType field_of(const UMeshBase& m, Shape components, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  ArraysByType out;
  for (const auto& [t, b] : m.element_blocks) {
    if (dimension(t) != Dimension::D2) continue;
    Shape shape{b.len()};
    shape.insert(shape.end(), components.begin(), components.end());
    ArrayBuffer<double> v(shape_size(shape));
    for (double& x : v) x = u(rng);
    out.emplace(t, ArrayF64(shape, std::move(v)));
  }
  return out;
}

// The integral as measures and weighted copies make it.
ReduceVal reference(const UMeshBase& m, const ArraysByType& arrays) {
  const auto measures = velkran::tools::measure::measure(m, Dimension::D2);
  std::vector<ArrayF64> weighted;
  for (const auto& [t, a] : arrays) weighted.push_back(measure_weighted(measures.at(t), a));
  return reduce_blocks(weighted, ReduceOp::Sum, 0);
}

std::vector<double> bits_of(const ReduceVal& r) {
  return r.is_scalar() ? std::vector<double>{std::get<double>(r.value)} : std::get<ArrayF64>(r.value).to_vec();
}

}  // namespace

// Blocks of triangles, quadrangles and polygons long enough for several ranges of measures, with
// scalar, vector and tensor values: the bits of measuring everything first and summing the
// weighted copies, on every pool size.
TEST(Integral, SameBitsAsTheWeightedMeasuresOnEveryPoolSize) {
  const std::uint64_t n = 400;
  UMeshBase m = jittered_mesh_2d(n);
  for (std::uint64_t i = 0; i + 2 < n; i += 3) m.add_element(ElementType::PGON, std::vector<std::uint64_t>{i, i + 1, i + n + 2, i + n + 1});
  ASSERT_GT(m.element_blocks.at(ElementType::TRI3).len(), 150000u);
  for (const Shape& components : {Shape{}, Shape{3}, Shape{2, 2}}) {
    const ArraysByType arrays = field_of(m, components, static_cast<unsigned>(components.size()));
    const auto want = bits_of(reference(m, arrays));
    for (const std::size_t threads : {1u, 8u}) {
      with_pool_size(threads, [&] {
        const auto got = bits_of(integral(m, arrays));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t c = 0; c < got.size(); ++c) EXPECT_EQ(std::bit_cast<std::uint64_t>(got[c]), std::bit_cast<std::uint64_t>(want[c]));
      });
    }
  }
}

// A block without a measure stops the integral before the values are weighed, whatever they hold.
TEST(Integral, MeasureFailuresComeBeforeWeightingFailures) {
  UMeshBase m = two_tris_and_a_quad();
  m.add_element(ElementType::TRI6, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5});
  ArraysByType arrays = field_of(m, {}, 1);
  arrays.at(ElementType::TRI3) = ArrayF64::scalar(1.0);
  EXPECT_EQ(stop_text([&] { (void)integral(m, arrays); }), "not implemented: measure2 is not implemented for element type TRI6");
  arrays.erase(ElementType::TRI6);
  EXPECT_THROW((void)integral(m, arrays), StatisticsError);
  arrays.emplace(ElementType::PGON, ArrayF64::from_vec({1.0}));
  EXPECT_EQ(stop_text([&] { (void)integral(m, arrays); }), "the mesh has no PGON block to integrate over");
}
