#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geometry/predicates.h"
#include "geometry_fixtures.h"
#include "mesh/polyhedron_row.h"
#include "param_names.h"
#include "tools/measure.h"
#include "tools/reorient.h"

using namespace velkran::testing;
namespace reorient = velkran::tools::reorient;

namespace {

const auto S = kFaceSeparator;

std::vector<std::uint64_t> row_of(const UMeshBase& m, ElementType t, std::size_t i = 0) {
  const auto r = m.block(t)->connectivity.index(i);
  return {r.begin(), r.end()};
}

UMeshBase with_block(ArrayF64 coords, ElementBlockBase block) {
  UMeshBase m(std::move(coords));
  const auto t = block.cell_type;
  m.element_blocks.emplace(t, std::move(block));
  return m;
}

// Nodes 10..17 of a unit cube (node 10 + k is corner k in HEX8 order); nodes 0..9 unused.
ArrayF64 cube_at_10() {
  std::vector<double> xyz(30, 0.0);
  for (double v : {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}) xyz.push_back(v);
  return f64s({18, 3}, xyz);
}

// The unit cube's six faces, all pointing inwards, with a doubled and a trailing separator.
std::vector<std::uint64_t> inward_cube_phed() {
  return {10, 11, 12, 13, S, S, 14, 17, 16, 15, S, 10, 14, 15, 11, S, 12, 16, 17, 13, S, 11, 15, 16, 12, S, 13, 17, 14, 10, S};
}

UMeshBase phed_mesh(ArrayF64 coords, std::vector<std::uint64_t> row) {
  const std::uint64_t len = row.size();
  return with_block(std::move(coords), ElementBlockBase::new_poly(ElementType::PHED, u64s({len}, std::move(row)), u64s({1}, {len})));
}

// The row with every face's node list reversed, faces joined by single separators.
std::vector<std::uint64_t> faces_reversed(const std::vector<std::uint64_t>& row) {
  std::vector<std::uint64_t> out;
  velkran::mesh::for_each_polyhedron_face(row, velkran::mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> f) {
    if (!out.empty()) out.push_back(S);
    out.insert(out.end(), f.rbegin(), f.rend());
  });
  return out;
}

// The faces of `a`, then those of `b`.
std::vector<std::uint64_t> joined(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.push_back(S);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The unit cube's faces, all inwards, on nodes first .. first + 7 (corner k in HEX8 order).
std::vector<std::uint64_t> inward_cube(std::uint64_t first) {
  std::vector<std::uint64_t> row = {0, 1, 2, 3, S, 4, 7, 6, 5, S, 0, 4, 5, 1, S, 2, 6, 7, 3, S, 1, 5, 6, 2, S, 3, 7, 4, 0};
  for (auto& n : row) n = n == S ? S : n + first;
  return row;
}

}  // namespace

TEST(Reorient, PlaneCellsTurnCounterClockwise) {
  auto m = with_block(f64s({4, 2}, {0, 0, 1, 0, 0, 1, 1, 1}), ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 2, 1})));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 3, 2})));
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, u64s({4}, {0, 2, 3, 1}), u64s({2}, {4, 4})));
  const auto r = reorient::reorient(m);
  EXPECT_EQ(row_of(r, ElementType::TRI3), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(row_of(r, ElementType::QUAD4), (std::vector<std::uint64_t>{0, 1, 3, 2}));
  EXPECT_EQ(row_of(r, ElementType::PGON), (std::vector<std::uint64_t>{1, 3, 2, 0}));
  EXPECT_TRUE(row_of(r, ElementType::PGON, 1).empty());

  // The same triangle in a space of three columns is left as it is.
  const auto flat3 = with_block(f64s({3, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 2, 1})));
  EXPECT_EQ(row_of(reorient::reorient(flat3), ElementType::TRI3), (std::vector<std::uint64_t>{0, 2, 1}));
}

TEST(Reorient, TetrahedraAndHexahedraGetPositiveVolume) {
  auto m = with_block(cube_at_10(), ElementBlockBase::new_regular(ElementType::TET4, u64s({2, 4}, {10, 11, 14, 13, 10, 11, 12, 13})));
  m.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8, u64s({1, 8}, {10, 13, 12, 11, 14, 17, 16, 15})));
  const auto r = reorient::reorient(m);
  // (10, 11, 14, 13) is negative: its last two nodes swap; the flat (10, 11, 12, 13) stays.
  EXPECT_EQ(row_of(r, ElementType::TET4, 0), (std::vector<std::uint64_t>{10, 11, 13, 14}));
  EXPECT_EQ(row_of(r, ElementType::TET4, 1), (std::vector<std::uint64_t>{10, 11, 12, 13}));
  EXPECT_EQ(row_of(r, ElementType::HEX8), (std::vector<std::uint64_t>{10, 11, 12, 13, 14, 15, 16, 17}));
  for (const auto& [t, v] : velkran::tools::measure::measure(r)) {
    for (double x : v.to_vec()) EXPECT_GE(x, 0.0) << name(t);
  }
}

TEST(Reorient, PolyhedronFacesTurnOutwardOneByOne) {
  const auto r = reorient::reorient(phed_mesh(cube_at_10(), inward_cube_phed()));
  EXPECT_EQ(row_of(r, ElementType::PHED), (std::vector<std::uint64_t>{13, 12, 11, 10, S, 15, 16, 17, 14, S, 11, 15, 14, 10, S, 13, 17, 16, 12,
                                                                       S, 12, 16, 15, 11, S, 10, 14, 17, 13}));
  // A pyramid with only its base and one side inward: just those two turn.
  const auto pyr = phed_mesh(f64s({5, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 0.5, 1}),
                             {0, 1, 2, 3, S, 0, 1, 4, S, 1, 2, 4, S, 2, 4, 3, S, 3, 0, 4});
  EXPECT_EQ(row_of(reorient::reorient(pyr), ElementType::PHED),
            (std::vector<std::uint64_t>{3, 2, 1, 0, S, 0, 1, 4, S, 1, 2, 4, S, 3, 4, 2, S, 3, 0, 4}));
  // Outside three-dimensional space a PHED comes back unchanged, separators and all.
  const std::vector<std::uint64_t> odd = {0, 2, 1, S, S, 0, 1, 2, S};
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(f64s({3, 2}, {0, 0, 1, 0, 0, 1}), odd)), ElementType::PHED), odd);
  EXPECT_TRUE(row_of(reorient::reorient(phed_mesh(cube_at_10(), {})), ElementType::PHED).empty());
}

// Faces that close are oriented alike through their shared edges, whatever the cell's shape:
// an L prism given inwards, its top face closed by its first node again and a side face with a
// doubled node, comes back with every face reversed. (Turning each face that points towards the
// centre would turn some of the notch's outward faces back.)
TEST(Reorient, ClosedFacesOfANonConvexCellTurnTogether) {
  std::vector<double> xyz;
  for (double z : {0.0, 1.0}) {
    for (double xy : {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}) {
      xyz.push_back(xy);
      if (xyz.size() % 3 == 2) xyz.push_back(z);
    }
  }
  std::vector<std::uint64_t> row = {0, 1, 2, 3, 4, 5, S, 11, 10, 9, 8, 7, 6, 11, S, 6, 7, 7, 1, 0};
  for (std::uint64_t i = 1; i < 6; ++i) row.insert(row.end(), {S, i + 6, (i + 1) % 6 + 6, (i + 1) % 6, i});
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(f64s({12, 3}, xyz), row)), ElementType::PHED), faces_reversed(row));
}

// Each shell (faces linked through shared edges) turns on its own: two cubes side by side in one
// cell, the first outward and the second inward, come back both outward, though the centre of
// all nodes lies behind the facing sides.
TEST(Reorient, EachShellOfAPolyhedronTurnsOnItsOwn) {
  std::vector<double> xyz(30, 0.0);
  for (double dx : {0.0, 2.0}) {
    for (double v : {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}) xyz.push_back(v);
    for (std::size_t k = xyz.size() - 24; k < xyz.size(); k += 3) xyz[k] += dx;
  }
  const auto outward = faces_reversed(inward_cube(10));
  const auto row = joined(outward, inward_cube(18)), want = joined(outward, faces_reversed(inward_cube(18)));
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(f64s({26, 3}, xyz), row)), ElementType::PHED), want);
}

namespace {

// The corners of the box [lo, hi] in HEX8 order, appended to xyz.
void add_box(std::vector<double>& xyz, const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  for (int k = 0; k < 8; ++k) {
    const bool x = k == 1 || k == 2 || k == 5 || k == 6, y = k == 2 || k == 3 || k == 6 || k == 7, z = k >= 4;
    xyz.insert(xyz.end(), {x ? hi[0] : lo[0], y ? hi[1] : lo[1], z ? hi[2] : lo[2]});
  }
}

struct ShellsCase {
  std::string name;
  std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> boxes;  // one shell each
  std::vector<bool> given_outward;  // how each box's faces are given
  std::vector<bool> want_outward;   // how they must come back
  double volume;
};

class PolyhedronShells : public ::testing::TestWithParam<ShellsCase> {};

}  // namespace

// A shell inside an odd number of the cell's other shells bounds a cavity and faces inward, into
// it; every other shell faces outward, as a body of its own.
TEST_P(PolyhedronShells, CavitiesFaceInwardAndBodiesOutward) {
  const auto& c = GetParam();
  std::vector<double> xyz;
  std::vector<std::uint64_t> row, want;
  for (std::size_t k = 0; k < c.boxes.size(); ++k) {
    add_box(xyz, c.boxes[k].first, c.boxes[k].second);
    const auto inward = inward_cube(8 * k), outward = faces_reversed(inward);
    row = row.empty() ? (c.given_outward[k] ? outward : inward) : joined(row, c.given_outward[k] ? outward : inward);
    want = want.empty() ? (c.want_outward[k] ? outward : inward) : joined(want, c.want_outward[k] ? outward : inward);
  }
  const auto r = reorient::reorient(phed_mesh(f64s({xyz.size() / 3, 3}, xyz), row));
  EXPECT_EQ(row_of(r, ElementType::PHED), want);
  EXPECT_DOUBLE_EQ(velkran::tools::measure::measure(r).at(ElementType::PHED).to_vec().at(0), c.volume);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, PolyhedronShells,
    ::testing::Values(
        ShellsCase{"centred cavity given right", {{{0, 0, 0}, {3, 3, 3}}, {{1, 1, 1}, {2, 2, 2}}}, {true, false}, {true, false}, 26},
        ShellsCase{"centred cavity given outward", {{{0, 0, 0}, {3, 3, 3}}, {{1, 1, 1}, {2, 2, 2}}}, {true, true}, {true, false}, 26},
        ShellsCase{"every face given inward", {{{0, 0, 0}, {3, 3, 3}}, {{1, 1, 1}, {2, 2, 2}}}, {false, false}, {true, false}, 26},
        ShellsCase{"cavity listed first", {{{1, 1, 1}, {2, 2, 2}}, {{0, 0, 0}, {3, 3, 3}}}, {true, false}, {false, true}, 26},
        ShellsCase{"off-centre cavity", {{{0, 0, 0}, {4, 3, 3}}, {{0.5, 1, 1}, {1.5, 2, 2}}}, {false, true}, {true, false}, 35},
        // A cavity's node on the outer shell's face: judged at a node that is not.
        ShellsCase{"cavity touching the outer face", {{{0, 0, 0}, {3, 3, 3}}, {{0, 1, 1}, {1, 2, 2}}}, {true, true}, {true, false}, 26},
        ShellsCase{"body in a cavity", {{{0, 0, 0}, {5, 5, 5}}, {{1, 1, 1}, {4, 4, 4}}, {{2, 2, 2}, {3, 3, 3}}},
                   {false, true, false}, {true, false, true}, 99},
        ShellsCase{"bodies side by side", {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 1, 1}}}, {false, true}, {true, true}, 2}),
    CaseName{});

// Faces that do not close, or cannot be oriented alike, keep the rule for convex cells: each
// face whose first node lies behind the centre of the distinct nodes, seen along its normal,
// turns on its own.
TEST(Reorient, FacesThatDoNotCloseTurnOneByOne) {
  const auto inward = inward_cube(10);
  const std::vector<std::uint64_t> open(inward.begin(), inward.begin() + 24);  // its first five faces
  const auto tripled = joined(inward, {10, 11, 12, 13});  // the edges of the first face on three faces
  for (const auto& row : {open, tripled}) {
    EXPECT_EQ(row_of(reorient::reorient(phed_mesh(cube_at_10(), row)), ElementType::PHED), faces_reversed(row));
  }
  // A face of two nodes walks its edge both ways; it has no normal and stays as it is.
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(cube_at_10(), joined(inward, {10, 16}))), ElementType::PHED),
            joined(faces_reversed(inward), {10, 16}));

  // Ten triangles on six points, each edge on two of them, that no orientation makes agree (a
  // projective plane): a triangle turns when it points towards the centre.
  const std::vector<double> xyz = {3, 0.2, 0.1, 0.3, 2.5, -0.4, -0.2, 0.1, 2, -2.7, 0.4, 0.3, 0.1, -2.2, -0.5, 0.6, -0.3, -1.9};
  const std::vector<std::array<std::uint64_t, 3>> triangles = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1},
                                                               {1, 2, 4}, {2, 3, 5}, {3, 4, 1}, {4, 5, 2}, {5, 1, 3}};
  std::vector<std::uint64_t> row, expected;
  velkran::geometry::Point3 centre{0, 0, 0};
  for (std::size_t k = 0; k < 6; ++k) {
    for (std::size_t j = 0; j < 3; ++j) centre[j] += xyz[3 * k + j] / 6;
  }
  const auto point = [&](std::uint64_t n) { return velkran::geometry::Point3{xyz[3 * n], xyz[3 * n + 1], xyz[3 * n + 2]}; };
  for (const auto& [a, b, c] : triangles) {
    if (!row.empty()) {
      row.push_back(S);
      expected.push_back(S);
    }
    row.insert(row.end(), {a, b, c});
    const bool towards = velkran::geometry::orient3d(point(a), point(b), point(c), centre) < 0.0;
    expected.insert(expected.end(), {towards ? c : a, b, towards ? a : c});
  }
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(f64s({6, 3}, xyz), row)), ElementType::PHED), expected);
}

namespace {

struct ScaleCase {
  const char* name;
  double scale;
  double offset;  // of every coordinate, in units of the cube's side
};

class OpenCubeAtScale : public ::testing::TestWithParam<ScaleCase> {};

}  // namespace

// A cube without its top face, one side face given inward: its faces do not close, and the face
// turns outward by the rule for faces that do not close, at every scale and wherever the cube lies.
TEST_P(OpenCubeAtScale, TurnsTheInwardFaceOutward) {
  const auto& c = GetParam();
  std::vector<double> xyz;
  for (double v : {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}) xyz.push_back((v + c.offset) * c.scale);
  // Outward: bottom, front, back, right; the left face (x = 0) given inward.
  const std::vector<std::uint64_t> row = {0, 3, 2, 1, S, 0, 1, 5, 4, S, 2, 3, 7, 6, S, 1, 2, 6, 5, S, 0, 3, 7, 4};
  const std::vector<std::uint64_t> outward = {0, 3, 2, 1, S, 0, 1, 5, 4, S, 2, 3, 7, 6, S, 1, 2, 6, 5, S, 4, 7, 3, 0};
  EXPECT_EQ(row_of(reorient::reorient(phed_mesh(f64s({8, 3}, xyz), row)), ElementType::PHED), outward);
}

INSTANTIATE_TEST_SUITE_P(Scales, OpenCubeAtScale,
                         ::testing::Values(ScaleCase{"side 1e-30", 1e-30, 0.0}, ScaleCase{"side 1e-15", 1e-15, 0.0},
                                           ScaleCase{"side 1e-12", 1e-12, 0.0}, ScaleCase{"side 1e-11", 1e-11, 0.0},
                                           ScaleCase{"side 1", 1.0, 0.0}, ScaleCase{"side 1e15", 1e15, 0.0},
                                           ScaleCase{"side 1e30", 1e30, 0.0},
                                           ScaleCase{"side 1e-12 a million sides out", 1e-12, 1e6},
                                           ScaleCase{"side 1 at 5e6", 1.0, 5e6}),
                         CaseName{});

TEST(Reorient, SharesCoordinatesFieldsFamiliesAndGroups) {
  FieldMap fields{{"rho", f64s({1}, {2.5})}};
  auto block = ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 2, 1}), u64s({1}, {7}), fields);
  block.groups.make_mut()["left"] = {7};
  const auto m = with_block(f64s({3, 2}, {0, 0, 1, 0, 0, 1}), std::move(block));
  auto r = reorient::reorient(m);
  const auto& src = *m.block(ElementType::TRI3);
  auto& dst = r.element_blocks.at(ElementType::TRI3);
  EXPECT_EQ(r.coords.buffer_id(), m.coords.buffer_id());
  EXPECT_EQ(dst.fields.at("rho").buffer_id(), src.fields.at("rho").buffer_id());
  EXPECT_EQ(dst.families.buffer_id(), src.families.buffer_id());
  EXPECT_EQ(dst.groups, src.groups);
  EXPECT_GT(src.groups.owners(), 1);
  dst.fields.at("rho").values_mut()[0] = -1.0;
  EXPECT_EQ(src.fields.at("rho"), f64s({1}, {2.5}));
  EXPECT_NE(src.connectivity, dst.connectivity);
}

TEST(Reorient, StopsOnNodesBeyondTheCoordinates) {
  const auto m = with_block(f64s({3, 2}, {0, 0, 1, 0, 0, 1}), ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 5})));
  EXPECT_EQ(stop_text([&] { reorient::reorient(m); }), "node 5 is out of range: the mesh has 3 nodes");
  EXPECT_NE(stop_text([&] { reorient::reorient(phed_mesh(cube_at_10(), {10, 11, 40})); }), "<no stop>");
}

TEST(Reorient, AJitteredMeshComesOutPositive) {
  const auto r = reorient::reorient(jittered_mesh_3d(4));
  for (double v : velkran::tools::measure::measure(r).at(ElementType::HEX8).to_vec()) EXPECT_GT(v, 0.0);
  const auto p = reorient::reorient(jittered_mesh_2d(8));
  for (const auto& [t, b] : p.element_blocks) {
    if (t == ElementType::SEG2) continue;
    b.for_each(p.coords_view(), [&](const Element& e) {
      EXPECT_EQ(reorient::reoriented_row(e, 2), std::vector<std::uint64_t>(e.nodes.begin(), e.nodes.end()));
    });
  }
}

namespace {

using Face = std::vector<std::uint64_t>;

// A cell whose cavity touches the outer shell at every node of the cavity, so that no node tells
// whether one shell lies inside the other.
struct TouchingCase {
  std::string name;
  std::vector<double> xyz;
  std::vector<std::vector<Face>> shells;  // each shell's faces as they must come back
  std::vector<bool> given_reversed;       // which shells are given inside out
  double volume;
};

// The row of the shells' faces, each shell's faces reversed when asked.
std::vector<std::uint64_t> shells_row(const std::vector<std::vector<Face>>& shells, const std::vector<bool>& reversed) {
  std::vector<std::uint64_t> row;
  for (std::size_t k = 0; k < shells.size(); ++k) {
    for (const Face& f : shells[k]) {
      if (!row.empty()) row.push_back(S);
      if (reversed[k]) {
        row.insert(row.end(), f.rbegin(), f.rend());
      } else {
        row.insert(row.end(), f.begin(), f.end());
      }
    }
  }
  return row;
}

// The cube [0, 2]^3 (nodes 0..7 in HEX8 order) and the octahedron whose corners are the centres
// of the cube's faces (nodes 8..13), as a cavity.
TouchingCase octahedral_cavity(const char* name, bool cube_reversed, bool cavity_reversed) {
  std::vector<double> xyz;
  add_box(xyz, {0, 0, 0}, {2, 2, 2});
  xyz.insert(xyz.end(), {1, 1, 0, 1, 1, 2, 0, 1, 1, 2, 1, 1, 1, 2, 1, 1, 0, 1});
  std::vector<Face> cube;
  velkran::mesh::for_each_polyhedron_face(faces_reversed(inward_cube(0)), velkran::mesh::EmptyFaces::skip,
                                          [&](std::span<const std::uint64_t> f) { cube.emplace_back(f.begin(), f.end()); });
  const std::vector<Face> cavity = {{9, 11, 13}, {9, 12, 11}, {9, 10, 12}, {9, 13, 10},
                                    {8, 13, 11}, {8, 11, 12}, {8, 12, 10}, {8, 10, 13}};
  return {name, xyz, {cube, cavity}, {cube_reversed, cavity_reversed}, 8.0 - 4.0 / 3.0};
}

// The tetrahedron of corners (0, 0, 0), (3, 0, 0), (0, 3, 0), (0, 0, 3) (nodes 0..3), and a
// tetrahedral cavity with a face on its slanted face (nodes 4..6) and its fourth corner on its
// bottom (node 7). The cavity's face on the slanted face comes first; its centroid, rounded, lies
// just outside the cell.
TouchingCase cavity_with_a_face_on_the_cell_face(const char* name, bool cavity_reversed) {
  const std::vector<double> xyz = {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 1.375, 1.28125, 0.34375,
                                   0.4375, 0.375, 2.1875, 1.40625, 0.40625, 1.1875, 0.25, 0.25, 0};
  const std::vector<Face> cell = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const std::vector<Face> cavity = {{6, 5, 4}, {7, 6, 4}, {7, 5, 6}, {7, 4, 5}};
  const auto p = [&](std::size_t n) { return velkran::geometry::Point3{xyz[3 * n], xyz[3 * n + 1], xyz[3 * n + 2]}; };
  const double hole = std::abs(velkran::geometry::orient3d(p(4), p(5), p(6), p(7))) / 6.0;
  return {name, xyz, {cell, cavity}, {false, cavity_reversed}, 4.5 - hole};
}

class TouchingShells : public ::testing::TestWithParam<TouchingCase> {};

}  // namespace

// The cavity is judged at a point inside one of its faces that lies off the outer shell, and
// faces inward whichever shells were given inside out.
TEST_P(TouchingShells, ACavityWhoseNodesLieOnTheCellFaceStaysACavity) {
  const auto& c = GetParam();
  const std::vector<bool> none(c.shells.size(), false);
  const auto r = reorient::reorient(phed_mesh(f64s({c.xyz.size() / 3, 3}, c.xyz), shells_row(c.shells, c.given_reversed)));
  EXPECT_EQ(row_of(r, ElementType::PHED), shells_row(c.shells, none));
  EXPECT_NEAR(velkran::tools::measure::measure(r).at(ElementType::PHED).to_vec().at(0), c.volume, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Cells, TouchingShells,
                         ::testing::Values(octahedral_cavity("octahedron given right", false, false),
                                           octahedral_cavity("octahedron inside out", false, true),
                                           octahedral_cavity("cube inside out", true, false),
                                           octahedral_cavity("both inside out", true, true),
                                           cavity_with_a_face_on_the_cell_face("face on the cell face given right", false),
                                           cavity_with_a_face_on_the_cell_face("face on the cell face inside out", true)),
                         CaseName{});
