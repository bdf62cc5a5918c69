#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "mesh/parallel.h"
#include "mesh_fixtures.h"
#include "tools/transfer/solver.h"

using namespace velkran::testing;
using velkran::tools::transfer::DistanceWeighting;
using velkran::tools::transfer::solver::solve_neighbours;

namespace {

ArrayF64 points(std::size_t d, std::vector<double> v) {
  const std::size_t n = v.size() / d;
  return f64s({n, d}, std::move(v));
}

ArrayF64 random_points(std::size_t n, std::size_t d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n * d);
  for (auto& x : v) x = u(rng);
  return f64s({n, d}, v);
}

std::vector<double> row(const ArrayF64& a, std::size_t i) {
  const auto r = a.row(i);
  return {r.begin(), r.end()};
}

const DistanceWeighting kKernels[] = {DistanceWeighting::constant(), DistanceWeighting::inverse_distance(2.0),
                                      DistanceWeighting::compact_support(2.0), DistanceWeighting::gaussian()};

}  // namespace

TEST(TransferSolver, InverseDistanceWeights) {
  // Source 0 at distance 2, source 1 at distance 1: columns in ascending distance.
  const auto r = solve_neighbours(points(2, {2, 0, 0, 1}), points(2, {0, 0}), 2, std::nullopt, 2.0);
  EXPECT_EQ(r.indices.row(0)[0], 1u);
  EXPECT_EQ(r.indices.row(0)[1], 0u);
  EXPECT_DOUBLE_EQ(r.weights.at(0, 0), 0.8);
  EXPECT_DOUBLE_EQ(r.weights.at(0, 1), 0.2);
}

TEST(TransferSolver, MoreNeighboursThanSourcesArePadded) {
  const auto r = solve_neighbours(points(3, {1, 0, 0, 0, 2, 0, 0, 0, 3}), points(3, {0, 0, 0}), 5, std::nullopt, 2.0);
  EXPECT_EQ(r.indices.shape(), (Shape{1, 5}));
  EXPECT_EQ(r.indices.row(0)[3], 0u);
  EXPECT_EQ(r.indices.row(0)[4], 0u);
  EXPECT_EQ(r.weights.at(0, 3), 0.0);
  EXPECT_EQ(r.weights.at(0, 4), 0.0);
  const auto w = row(r.weights, 0);
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-15);
}

TEST(TransferSolver, ExactHitTakesEverything) {
  const auto src = points(2, {0, 0, 1, 0, 0, 1, 5, 5});
  const auto tgt = points(2, {1, 0});
  std::vector<std::optional<DistanceWeighting>> choices{std::nullopt};
  for (const auto& k : kKernels) choices.emplace_back(k);
  for (const auto& weighting : choices) {
    const auto r = solve_neighbours(src, tgt, 3, weighting, 2.0);
    EXPECT_EQ(r.indices.row(0)[0], 1u);
    EXPECT_EQ(row(r.weights, 0), (std::vector<double>{1.0, 0.0, 0.0}));
  }
}

TEST(TransferSolver, MovingLeastSquaresSymmetricStar) {
  const auto r = solve_neighbours(points(2, {1, 0, -1, 0, 0, 1, 0, -1}), points(2, {0, 0}), 4, DistanceWeighting::constant(), 0.0);
  for (double w : row(r.weights, 0)) EXPECT_NEAR(w, 0.25, 1e-15);
}

TEST(TransferSolver, MovingLeastSquaresReproducesLinearFields) {
  for (std::size_t d : {2u, 3u}) {
    const auto src = random_points(400, d, 3);
    const auto tgt = random_points(50, d, 4);
    const auto field = [&](std::span<const double> p) {
      double v = 1.5;
      for (std::size_t a = 0; a < d; ++a) v += (a + 2.0) * p[a];
      return v;
    };
    for (const auto& kernel : kKernels) {
      const auto r = solve_neighbours(src, tgt, 10, kernel, kernel.exponent);
      for (std::size_t i = 0; i < tgt.dim(0); ++i) {
        double v = 0.0, sum = 0.0;
        for (std::size_t j = 0; j < 10; ++j) {
          v += r.weights.at(i, j) * field(src.row(r.indices.at(i, j)));
          sum += r.weights.at(i, j);
        }
        EXPECT_NEAR(v, field(tgt.row(i)), 1e-9) << d << "D, " << debug_string(kernel);
        EXPECT_NEAR(sum, 1.0, 1e-9);
      }
    }
  }
}

TEST(TransferSolver, SingularSystemsFallBackToKernelWeights) {
  // Collinear neighbours in 2-D.
  const auto line = solve_neighbours(points(2, {1, 0, 2, 0, 3, 0}), points(2, {0.5, 0}), 3, DistanceWeighting::constant(), 0.0);
  for (double w : row(line.weights, 0)) EXPECT_NEAR(w, 1.0 / 3, 1e-15);
  // Coplanar neighbours in 3-D.
  const auto plane = solve_neighbours(points(3, {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0}), points(3, {0.1, 0.1, 0}), 4,
                                      DistanceWeighting::constant(), 0.0);
  for (double w : row(plane.weights, 0)) EXPECT_NEAR(w, 0.25, 1e-15);
  // Compact support with every neighbour at distance 1: all kernel weights vanish.
  const auto ring = solve_neighbours(points(2, {1, 0, -1, 0, 0, 1, 0, -1}), points(2, {0, 0}), 4,
                                     DistanceWeighting::compact_support(2.0), 2.0);
  for (double w : row(ring.weights, 0)) EXPECT_DOUBLE_EQ(w, 0.25);
}

TEST(TransferSolver, InverseDistanceRowsNeitherUnderflowNorOverflow) {
  // Raw weights 2^-2000 and 3^-2000 both underflow: the nearest takes everything.
  const auto under = solve_neighbours(points(2, {2, 0, 3, 0}), points(2, {0, 0}), 2, std::nullopt, 2000.0);
  EXPECT_EQ(row(under.weights, 0), (std::vector<double>{1.0, 0.0}));
  // Raw weights 1e400 and 1e400 / 16 both overflow: their ratio stays.
  const auto over = solve_neighbours(points(2, {1e-100, 0, 2e-100, 0}), points(2, {0, 0}), 2, std::nullopt, 4.0);
  EXPECT_EQ(row(over.weights, 0), (std::vector<double>{16.0 / 17.0, 1.0 / 17.0}));
}

TEST(TransferSolver, InverseDistanceWithAHugeExponentIsTheNearestWithTiesSharing) {
  // Two neighbours at distance 0.5, one a hair farther, one at 1.
  const auto r = solve_neighbours(points(2, {0.5, 0, 0, -0.5, 0, 0.5000001, 1, 0}), points(2, {0, 0}), 4, std::nullopt, 1e300);
  EXPECT_EQ(row(r.weights, 0), (std::vector<double>{0.5, 0.5, 0.0, 0.0}));
}

// A moving-least-squares inverse-distance kernel with a large exponent: the raw kernel of the
// nearest neighbour, q^(-p/2), is the first to overflow; taken relative to the nearest, the
// weights tend to the nearest neighbour's value instead of shifting onto the next one.
TEST(TransferSolver, MovingLeastSquaresWithAHugeExponentIsTheNearest) {
  // Values 1, 2, 3, 4 at distances 1, 2, 3, 4 from the target.
  const auto src = points(2, {1, 0, 0, 2, -3, 0, 0, -4});
  const double values[] = {1, 2, 3, 4};
  for (double exponent : {1000.0, 1e300}) {
    const auto r = solve_neighbours(src, points(2, {0, 0}), 4, DistanceWeighting::inverse_distance(exponent), exponent);
    EXPECT_EQ(r.indices.row(0)[0], 0u);
    double v = 0.0;
    for (std::size_t j = 0; j < 4; ++j) v += r.weights.at(0, j) * values[r.indices.at(0, j)];
    EXPECT_EQ(v, 1.0) << exponent;
  }
}

// A target with a NaN or infinite coordinate, or one so far off that every squared distance
// overflows, finds no neighbour: it is flagged and its row is all zeros. The others are untouched.
TEST(TransferSolver, TargetsWithoutNeighboursAreFlagged) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const auto src = points(2, {1, 0, 0, 2, -3, 0});
  const auto tgt = points(2, {0, 0, nan, 0, 0, inf, -inf, 1, 1e160, 0, 0.5, 0.5});
  std::vector<std::optional<DistanceWeighting>> choices{std::nullopt};
  for (const auto& kernel : kKernels) choices.emplace_back(kernel);
  for (const auto& weighting : choices) {
    const auto r = solve_neighbours(src, tgt, 4, weighting, 2.0);
    EXPECT_EQ(r.without_neighbours, (std::vector<std::uint8_t>{0, 1, 1, 1, 1, 0}));
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(row(r.weights, i), (std::vector<double>{0, 0, 0, 0})) << i;
    for (std::size_t i : {0u, 5u}) {
      const auto w = row(r.weights, i);
      EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12) << i;
    }
  }
}

// Source points with a NaN or infinite coordinate are nobody's neighbour and hide no finite point
// from the search: every target finds the same nearest points as a brute-force search over the
// finite sources, numbered as in the whole source. With no finite source, nobody finds any.
TEST(TransferSolver, SourcesThatAreNotNumbersAreLeftOut) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::size_t d : {2u, 3u}) {
    ArrayF64 src = random_points(3000, d, 7);
    auto v = src.values_mut();
    // Every twentieth point not a number in any coordinate, as a node that is not a point gives
    // (the first among them), and as many others NaN or infinite in one coordinate.
    for (std::size_t i = 0; i < 3000; i += 10) {
      for (std::size_t a = 0; a < d; ++a) {
        if (i % 20 == 0) v[i * d + a] = nan;
        else if (a == i / 10 % d) v[i * d + a] = i % 3 ? -inf : nan;
      }
    }
    const auto tgt = random_points(500, d, 13);
    const auto r = solve_neighbours(src, tgt, 3, std::nullopt, 2.0);
    for (std::size_t i = 0; i < 500; ++i) {
      std::vector<std::pair<double, std::size_t>> all;
      for (std::size_t s = 0; s < 3000; ++s) {
        double d2 = 0.0;
        for (std::size_t a = 0; a < d; ++a) d2 += (v[s * d + a] - tgt.at(i, a)) * (v[s * d + a] - tgt.at(i, a));
        if (std::isfinite(d2)) all.emplace_back(d2, s);
      }
      std::partial_sort(all.begin(), all.begin() + 3, all.end());
      ASSERT_EQ(r.without_neighbours[i], 0);
      for (std::size_t j = 0; j < 3; ++j) ASSERT_EQ(r.indices.at(i, j), all[j].second) << "d " << d << " target " << i;
    }
  }
  const auto none = solve_neighbours(points(2, {nan, 0, 0, inf}), points(2, {0, 0, 1, 1}), 2, std::nullopt, 2.0);
  EXPECT_EQ(none.without_neighbours, (std::vector<std::uint8_t>{1, 1}));
}

// Inverse distance does not depend on the mesh's scale: the weights of a scaled point cloud are
// those of the unscaled one, for exponents whose raw weights d^-p overflow or underflow there.
struct ScaleCase {
  double scale;
  double exponent;
  friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << "scale " << c.scale << ", exponent " << c.exponent; }
};

class InverseDistanceScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(InverseDistanceScale, SameWeightsAsUnscaled) {
  const auto [scale, exponent] = GetParam();
  // Few source points, so that the farther neighbours' raw weights leave the range of doubles.
  const auto src = random_points(30, 2, 11), tgt = random_points(60, 2, 12);
  auto scaled = [&](const ArrayF64& a) {
    std::vector<double> v(a.values().begin(), a.values().end());
    for (auto& x : v) x *= scale;
    return points(2, v);
  };
  const auto plain = solve_neighbours(src, tgt, 6, std::nullopt, exponent);
  const auto rescaled = solve_neighbours(scaled(src), scaled(tgt), 6, std::nullopt, exponent);
  EXPECT_EQ(plain.indices, rescaled.indices);
  for (std::size_t i = 0; i < tgt.dim(0); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
      EXPECT_NEAR(rescaled.weights.at(i, j), plain.weights.at(i, j), 1e-13) << "row " << i << ", column " << j;
      sum += rescaled.weights.at(i, j);
    }
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, InverseDistanceScale,
                         ::testing::Values(ScaleCase{1e-6, 60.0}, ScaleCase{1e-150, 3.0}, ScaleCase{1e6, 60.0},
                                           ScaleCase{1e150, 2.5}));

TEST(TransferSolver, ColumnChecks) {
  EXPECT_EQ(stop_text([] { solve_neighbours(ArrayF64(Shape{2, 2}), ArrayF64(Shape{1, 3}), 1, std::nullopt, 2.0); }),
            "Source and target coordinates should have the same number of columns, got source = 2 and target = 3");
  EXPECT_EQ(stop_text([] { solve_neighbours(ArrayF64(Shape{2, 1}), ArrayF64(Shape{1, 1}), 1, std::nullopt, 2.0); }),
            "Moving least-squares interpolation is only supported in 2D and 3D space, got 1D");
  EXPECT_EQ(stop_text([] { solve_neighbours(ArrayF64(Shape{2, 4}), ArrayF64(Shape{1, 4}), 1, std::nullopt, 2.0); }),
            "Moving least-squares interpolation is only supported in 2D and 3D space, got 4D");
  EXPECT_EQ(stop_text([] { solve_neighbours(ArrayF64(Shape{2, 2}).transposed(), ArrayF64(Shape{1, 2}), 1, std::nullopt, 2.0); }),
            "coordinates should be contiguous");
}

TEST(TransferSolver, SameResultForEveryPoolSize) {
  const auto src = random_points(20000, 3, 5), tgt = random_points(20000, 3, 6);
  velkran::tools::transfer::solver::Neighbours one, eight;
  with_pool_size(1, [&] { one = solve_neighbours(src, tgt, 6, DistanceWeighting::gaussian(), 0.0); });
  with_pool_size(8, [&] { eight = solve_neighbours(src, tgt, 6, DistanceWeighting::gaussian(), 0.0); });
  EXPECT_EQ(one.indices, eight.indices);
  EXPECT_EQ(one.weights, eight.weights);
}

TEST(TransferSolver, NeighboursAreTheNearestInAscendingOrder) {
  const auto src = random_points(3000, 2, 8), tgt = random_points(200, 2, 9);
  const std::size_t k = 7;
  const auto r = solve_neighbours(src, tgt, k, std::nullopt, 2.0);
  for (std::size_t i = 0; i < tgt.dim(0); ++i) {
    std::vector<double> all;
    for (std::size_t s = 0; s < src.dim(0); ++s) {
      const double dx = src.at(s, 0) - tgt.at(i, 0), dy = src.at(s, 1) - tgt.at(i, 1);
      all.push_back(dx * dx + dy * dy);
    }
    std::sort(all.begin(), all.end());
    for (std::size_t j = 0; j < k; ++j) {
      const auto s = r.indices.at(i, j);
      const double dx = src.at(s, 0) - tgt.at(i, 0), dy = src.at(s, 1) - tgt.at(i, 1);
      ASSERT_EQ(dx * dx + dy * dy, all[j]);
    }
  }
}
