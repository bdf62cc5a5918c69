// Geometry wherever the mesh lies and whatever its unit: measures, normals and reorientation of a
// mesh moved far from the origin or scaled by a power of two agree with the same stored mesh moved
// back to the origin (exact: the differences of nearby doubles are) or scaled back (exact), to
// the rounding of the cells' own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "geometry_fixtures.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/normals.h"
#include "tools/reorient.h"

using namespace velkran::testing;
namespace measure = velkran::tools::measure;
namespace normals = velkran::tools::normals;
namespace reorient = velkran::tools::reorient;

namespace {

const auto S = kFaceSeparator;

// Where a mesh built near the origin at unit size is put: x -> x scale + offset, each step rounded
// as a user's stored coordinates would be. `back` is the power of two the mesh moved back to the
// origin is divided by to bring it to unit size again (1 where the scale is not a power of two:
// that mesh is judged at the origin, at its own size).
struct Placement {
  std::string name;
  double scale;
  std::array<double, 3> offset;
  double back;
};

std::vector<Placement> placements() {
  std::vector<Placement> out;
  for (const double t : {0.0, 1e3, 1e6, 5e6, 1e8}) {
    out.push_back({"offset " + std::to_string(static_cast<long long>(t)), 1.0, {t, -t / 2, t / 4}, 1.0});
  }
  for (const int k : {-45, -40, -30, -20, 0, 20}) {
    const double s = std::ldexp(1.0, k);
    out.push_back({"scale 2^" + std::to_string(k), s, {0.0, 0.0, 0.0}, s});
  }
  // Projected coordinates: eastings near 5e5 m, northings near 5e6 m, cells of 10 cm and 1 cm.
  out.push_back({"utm cells of 10 cm", 0.1, {5e5, 5e6, 250.0}, 1.0});
  out.push_back({"utm cells of 1 cm", 0.01, {5e5, 5e6, 250.0}, 1.0});
  return out;
}

ArrayF64 mapped(const UMeshBase& m, const std::function<double(double, std::size_t)>& f) {
  const std::size_t s = m.space_dimension();
  auto xyz = m.coords.to_vec();
  for (std::size_t i = 0; i < xyz.size(); ++i) xyz[i] = f(xyz[i], i % s);
  return f64s({xyz.size() / s, s}, xyz);
}

UMeshBase with_coords(const UMeshBase& m, ArrayF64 coords) {
  UMeshBase out = m;
  out.coords = std::move(coords);
  return out;
}

// Prisms of height 1 over the L shape (reflex corner at (1, 1)), nodes jittered so that most faces
// are warped: the first faces outward, the second inward, the third turned at random.
UMeshBase l_prisms() {
  const std::vector<std::array<double, 2>> l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  std::bernoulli_distribution coin(0.5);
  std::vector<double> xyz;
  std::vector<std::vector<std::uint64_t>> rows;
  for (std::uint64_t cell = 0; cell < 9; ++cell) {
    const std::uint64_t first = xyz.size() / 3;
    for (const double z : {0.0, 1.0}) {
      for (const auto& [x, y] : l) {
        for (const double v : {x + 3.0 * static_cast<double>(cell), y, z}) xyz.push_back(v + jitter(rng));
      }
    }
    std::vector<std::vector<std::uint64_t>> faces = {{5, 4, 3, 2, 1, 0}, {6, 7, 8, 9, 10, 11}};
    for (std::uint64_t i = 0; i < 6; ++i) faces.push_back({i, (i + 1) % 6, (i + 1) % 6 + 6, i + 6});
    std::vector<std::uint64_t> row;
    for (auto& f : faces) {
      const bool turn = cell % 3 == 1 || (cell % 3 == 2 && coin(rng));
      if (turn) std::reverse(f.begin(), f.end());
      if (!row.empty()) row.push_back(S);
      for (const auto n : f) row.push_back(n + first);
    }
    rows.push_back(row);
  }
  UMeshBase m(f64s({xyz.size() / 3, 3}, xyz));
  for (const auto& r : rows) m.add_element(ElementType::PHED, r);
  return m;
}

// Polygons with a notch (reflex corners (1, 1) and (1, 2)), jittered, side by side: listed
// counter-clockwise, clockwise, and with a node repeated in a row.
UMeshBase notched_polygons() {
  const std::vector<std::array<double, 2>> notch = {{0, 0}, {2, 0}, {2, 4}, {0, 4}, {0, 2}, {1, 2}, {1, 1}, {0, 1}};
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  std::vector<double> xy;
  std::vector<std::vector<std::uint64_t>> rows;
  for (std::uint64_t cell = 0; cell < 12; ++cell) {
    std::vector<std::uint64_t> row;
    for (const auto& [x, y] : notch) {
      row.push_back(xy.size() / 2);
      xy.push_back(x + 3.0 * static_cast<double>(cell % 4) + jitter(rng));
      xy.push_back(y + 5.0 * static_cast<double>(cell / 4) + jitter(rng));
    }
    if (cell % 3 == 1) std::reverse(row.begin(), row.end());
    if (cell % 3 == 2) row.insert(row.begin() + 6, row[6]);
    rows.push_back(row);
  }
  UMeshBase m(f64s({xy.size() / 2, 2}, xy));
  for (const auto& r : rows) m.add_element(ElementType::PGON, r);
  return m;
}

struct MeshCase {
  std::string name;
  UMeshBase (*build)();
};

const MeshCase kMeshes[] = {
    {"jittered TRI3 QUAD4 SEG2 in a plane", [] { return jittered_mesh_2d(30); }},
    {"notched PGON", notched_polygons},
    {"jittered HEX8 TET4 QUAD4 TRI3 in space", [] { return jittered_mesh_3d(4); }},
    {"L prisms as PHED", l_prisms},
};

using Param = std::tuple<MeshCase, Placement>;

UMeshBase placed(const UMeshBase& m, const Placement& at) {
  return with_coords(m, mapped(m, [&](double x, std::size_t c) { return x * at.scale + at.offset[c]; }));
}

UMeshBase moved_back(const UMeshBase& m, const Placement& at) {
  return with_coords(m, mapped(m, [&](double x, std::size_t c) { return (x - at.offset[c]) / at.back; }));
}

class OffsetAndScale : public ::testing::TestWithParam<Param> {
 protected:
  OffsetAndScale()
      : placed_(placed(std::get<0>(GetParam()).build(), std::get<1>(GetParam()))),
        back_(moved_back(placed_, std::get<1>(GetParam()))) {}

  UMeshBase placed_, back_;
};

std::vector<std::uint64_t> rows_of(const UMeshBase& m) {
  std::vector<std::uint64_t> out;
  for (const auto& [t, b] : m.element_blocks) {
    for (std::size_t i = 0; i < b.len(); ++i) {
      const auto r = b.connectivity.index(i);
      out.insert(out.end(), r.begin(), r.end());
    }
  }
  return out;
}

}  // namespace

TEST_P(OffsetAndScale, MeasuresAgreeWithTheMeshMovedBack) {
  const double back = std::get<1>(GetParam()).back;
  std::size_t compared = 0;
  for (const Dimension dim : {Dimension::D1, Dimension::D2, Dimension::D3}) {
    const auto got = measure::measure(placed_, dim);
    const auto want = measure::measure(back_, dim);
    const double unit = std::pow(back, to_int(dim));
    for (const auto& [t, values] : want) {
      const auto g = got.at(t).to_vec(), w = values.to_vec();
      for (std::size_t i = 0; i < w.size(); ++i) {
        ASSERT_GT(std::abs(w[i]), 0.0) << name(t) << " " << i;
        ASSERT_NEAR(g[i], w[i] * unit, 1e-12 * std::abs(w[i] * unit)) << name(t) << " " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

TEST_P(OffsetAndScale, NormalsAgreeWithTheMeshMovedBack) {
  const std::size_t s = placed_.space_dimension();
  const Dimension hyper = s == 2 ? Dimension::D1 : Dimension::D2;
  const auto got = normals::normals(placed_, hyper), want = normals::normals(back_, hyper);
  for (const auto& [t, values] : want) {
    const auto g = got.at(t).to_vec(), w = values.to_vec();
    for (std::size_t i = 0; i < w.size(); ++i) ASSERT_NEAR(g[i], w[i], 1e-12) << name(t) << " " << i / s;
  }
}

// Every cell the mesh moved back leaves as it is stays, and every one it turns is turned.
TEST_P(OffsetAndScale, ReorientationTurnsTheCellsTheMeshMovedBackTurns) {
  EXPECT_EQ(rows_of(reorient::reorient(placed_)), rows_of(reorient::reorient(back_)));
}

INSTANTIATE_TEST_SUITE_P(Placements, OffsetAndScale, ::testing::Combine(::testing::ValuesIn(kMeshes), ::testing::ValuesIn(placements())),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return test_name(std::get<0>(info.param).name + " " + std::get<1>(info.param).name);
                         });

// Far cells against their exact areas, through the mesh-wide loops: a unit square at 1e8 as a
// PGON and as a QUAD4 in space, and a rectangle of 12.5 cm by 6.25 cm at (5e5, 5e6).
TEST(OffsetAndScale, FarCellsKeepTheirArea) {
  const auto area = [](ElementType t, std::size_t s, std::vector<double> xyz) {
    const std::size_t n = xyz.size() / s;
    UMeshBase m(f64s({n, s}, xyz));
    std::vector<std::uint64_t> row(n);
    for (std::uint64_t i = 0; i < n; ++i) row[i] = i;
    m.add_element(t, row);
    return measure::measure(m, Dimension::D2).at(t).to_vec().at(0);
  };
  const double T = 1e8;
  EXPECT_EQ(area(ElementType::PGON, 2, {T, T, T + 1, T, T + 1, T + 1, T, T + 1}), 1.0);
  EXPECT_EQ(area(ElementType::QUAD4, 3, {T, T, T, T + 1, T, T, T + 1, T + 1, T, T, T + 1, T}), 1.0);
  const double x = 500000.25, y = 5000000.5;
  EXPECT_EQ(area(ElementType::QUAD4, 2, {x, y, x + 0.125, y, x + 0.125, y + 0.0625, x, y + 0.0625}), 0.0078125);
}
