// A cut settles the planes of a large cell that pass clear of the small body from their rough
// forms (polyhedron_clip.h), without carrying them; the overlap must come out as the one of every
// plane carried, to the last bit: wherever the small cell lies against the large one's faces,
// edges and corners, on them or a hair inside or outside, at any size and offset, and for faces
// whose normals computed in doubles turn far from their precise ones (slivers).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/polyhedron.h"
#include "geometry/polyhedron_overlap.h"
#include "param_names.h"

using namespace velkran::geometry;

namespace {

const Point3 kProjected{512345.0, 5123456.0, 250.0};

// Turned about three axes, so that no face of the small cell lines up with the large one's.
Point3 turned(const Point3& p) {
  const double a = 0.3, b = 0.7, c = 0.2;
  const Point3 z{std::cos(a) * p[0] - std::sin(a) * p[1], std::sin(a) * p[0] + std::cos(a) * p[1], p[2]};
  const Point3 y{std::cos(b) * z[0] + std::sin(b) * z[2], z[1], -std::sin(b) * z[0] + std::cos(b) * z[2]};
  return {y[0], std::cos(c) * y[1] - std::sin(c) * y[2], std::sin(c) * y[1] + std::cos(c) * y[2]};
}

// A cube `size` across centred on `centre`, turned.
Polyhedron small_cube(const Point3& centre, double size) {
  Polyhedron p;
  for (int k = 0; k < 8; ++k) {
    const Point3 c{(k & 1) ? 0.5 : -0.5, (k & 2) ? 0.5 : -0.5, (k & 4) ? 0.5 : -0.5};
    const Point3 t = turned(c);
    p.points.push_back({centre[0] + size * t[0], centre[1] + size * t[1], centre[2] + size * t[2]});
  }
  for (const auto& f : std::vector<std::vector<std::uint64_t>>{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                               {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}) {
    p.faces.push(f);
  }
  return p;
}

Polyhedron moved_to(Polyhedron p, const Point3& offset) {
  for (auto& q : p.points) q = add(q, offset);
  return p;
}

// A prism over a regular k-gon of radius 1, from z = 0 to z = 1, faces outwards.
Polyhedron prism(std::size_t k) {
  Polyhedron p;
  for (const double z : {0.0, 1.0}) {
    for (std::size_t i = 0; i < k; ++i) {
      const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(k);
      p.points.push_back({std::cos(a), std::sin(a), z});
    }
  }
  std::vector<std::uint64_t> bottom, top;
  for (std::uint64_t i = 0; i < k; ++i) {
    bottom.push_back(k - 1 - i);
    top.push_back(k + i);
  }
  p.faces.push(bottom);
  p.faces.push(top);
  for (std::uint64_t i = 0; i < k; ++i) p.faces.push(std::vector<std::uint64_t>{i, (i + 1) % k, k + (i + 1) % k, k + i});
  return p;
}

Polyhedron tetrahedron(const Tetrahedron& t) {
  Polyhedron p;
  p.points.assign(t.begin(), t.end());
  if (tetrahedron_det(t) < 0) std::swap(p.points[1], p.points[2]);
  for (const auto& f : kTetrahedronFaces) p.faces.push(std::vector<std::uint64_t>{f[0], f[1], f[2]});
  return p;
}

// Where to put the small cell: every corner of the large one, the middle of every edge of its
// first faces and the centre of every face, each also a hair and a little inside and outside
// along the face's normal (from the cell's centre out).
std::vector<Point3> spots(const Polyhedron& large, double size) {
  Point3 centre{0, 0, 0};
  for (const auto& q : large.points) centre = add(centre, q);
  const double n = static_cast<double>(large.points.size());
  centre = {centre[0] / n, centre[1] / n, centre[2] / n};
  std::vector<Point3> base(large.points);
  std::size_t f = 0;
  large.faces.for_each_row([&](std::span<const std::uint64_t> face) {
    Point3 c{0, 0, 0};
    for (std::size_t j = 0; j < face.size(); ++j) {
      c = add(c, large.points[face[j]]);
      if (f < 4) {
        const Point3 &a = large.points[face[j]], &b = large.points[face[(j + 1) % face.size()]];
        base.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])});
      }
    }
    const double k = static_cast<double>(face.size());
    base.push_back({c[0] / k, c[1] / k, c[2] / k});
    ++f;
  });
  std::vector<Point3> out;
  for (const auto& p : base) {
    const Point3 d = sub(p, centre);
    const double length = std::sqrt(dot(d, d));
    for (const double hair : {0.0, 0x1p-50, -0x1p-50, 0x1p-46, -0x1p-46, 0.3, -0.3, 0.7}) {
      const double s = hair * size / length;
      out.push_back({p[0] + s * d[0], p[1] + s * d[1], p[2] + s * d[2]});
    }
  }
  return out;
}

// Cubes `size` across, along the axes, each with the corner furthest along a face's normal on
// that face's plane or a hair to either side of it (a few roundings of the cube's size, or 2^-52
// to 2^-36 of the face's distance from the origin, as far as the normal of a sliver turns over
// the cell's size), and otherwise on its inner side: a face the cube only touches, which a rough
// plane must not settle unless its carried twin would.
std::vector<Polyhedron> touching_cubes(const Polyhedron& large, double size) {
  std::vector<Polyhedron> out;
  large.faces.for_each_row([&](std::span<const std::uint64_t> face) {
    const auto [normal, d] = polyhedron::face_plane(large.points, face);
    const Point3 n = {normal[0] / norm(normal), normal[1] / norm(normal), normal[2] / norm(normal)};
    Point3 c{0, 0, 0};
    for (const auto k : face) c = add(c, large.points[k]);
    const double k = static_cast<double>(face.size());
    c = {c[0] / k, c[1] / k, c[2] / k};
    const double far = std::max({std::abs(c[0]), std::abs(c[1]), std::abs(c[2]), 1.0});
    std::vector<double> hairs{0.0, 4 * kUnitRoundoff * size, 0x1p-44 * size};
    for (int k = 36; k <= 52; k += 4) hairs.push_back(std::ldexp(far, -k));
    for (std::size_t i = 1, n = hairs.size(); i < n; ++i) hairs.push_back(-hairs[i]);
    for (const double hair : hairs) {
      Point3 lo, hi;
      for (int a = 0; a < 3; ++a) {
        const double corner = c[a] + hair * n[a];
        lo[a] = n[a] >= 0 ? corner - size : corner;
        hi[a] = n[a] >= 0 ? corner : corner + size;
      }
      Polyhedron cube;
      for (int j = 0; j < 8; ++j) {
        cube.points.push_back({(j & 1) ? hi[0] : lo[0], (j & 2) ? hi[1] : lo[1], (j & 4) ? hi[2] : lo[2]});
      }
      for (const auto& f : std::vector<std::vector<std::uint64_t>>{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}) {
        cube.faces.push(f);
      }
      out.push_back(cube);
    }
  });
  return out;
}

// The overlap of `small` with `large` by every plane of the large one carried into the small
// one's frame, as the overlap carries those it does not settle.
double carried_overlap(const PolyhedronView& large, const PolyhedronView& small, PolyhedronClip& clip) {
  std::vector<CutPlane> planes;
  std::vector<Point3> scratch;
  for (std::size_t f = 0; f < large.num_faces(); ++f) {
    const auto face = large.face(f);
    const auto point = [&](std::size_t j) { return large.given(face[j]); };
    planes.push_back(carried_plane(AnchoredPlane{large.planes[f].normal, large.anchor(f)}, face.size(), point, false,
                                   small.frame.origin(), small.frame.extent(), scratch));
  }
  clip.load(small.points, small.positions, small.face_ends);
  return clip.cut_volume(planes, small.frame.extent());
}

struct LargeCase {
  const char* name;
  Polyhedron cell;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class RoughPlanes : public ::testing::TestWithParam<LargeCase> {};

}  // namespace

TEST_P(RoughPlanes, ChangeNoOverlapOfAConvexCell) {
  OverlapBuffers buffers;
  PolyhedronClip clip;
  std::size_t met = 0;
  for (const Point3 offset : {Point3{0, 0, 0}, kProjected}) {
    const Polyhedron large = moved_to(GetParam().cell, offset);
    for (const double size : {1e-2, 1e-6, 1e-10}) {
      std::vector<Polyhedron> smalls = touching_cubes(large, size);
      for (const Point3& at : spots(large, size)) smalls.push_back(small_cube(at, size));
      for (const Polyhedron& small : smalls) {
        const Point3 at = small.points[0];
        PolyhedronSet set;
        set.push(large);
        set.push(small);
        const PolyhedronView l = set.view(0), s = set.view(1);
        // Far out, the box's turned corners round off its faces: it is not convex there.
        if (!convex_with_planar_faces(l)) {
          ASSERT_NE(offset, (Point3{0, 0, 0}));
          continue;
        }
        const double want = carried_overlap(l, s, clip);
        EXPECT_EQ(overlap_volume(l, s, buffers), want) << size << " at " << at[0] << " " << at[1] << " " << at[2];
        EXPECT_EQ(overlap_volume(s, l, buffers), want);
        met += want > 0;
      }
    }
  }
  EXPECT_GT(met, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, RoughPlanes,
    ::testing::Values(LargeCase{"prism over a 24-gon", prism(24)},
                      LargeCase{"turned tetrahedron", tetrahedron({{{0.1, 0.2, 0.3}, {1.3, 0.1, 0.2}, {0.2, 1.1, 0.4}, {0.3, 0.2, 1.7}}})},
                      // Faces off their planes by up to 2^-47 of the cell's size, as the planarity
                      // test still takes for planes.
                      LargeCase{"box with a corner off its faces", [] {
                                  Polyhedron p = small_cube({0.5, 0.5, 0.5}, 1.0);
                                  p.points[7] = add(p.points[7], {0x1p-47, -0x1p-48, 0x1p-47});
                                  return p;
                                }()}),
    velkran::testing::CaseName{});

namespace {

// Signed tetrahedra standing for a cell, the first one's faces where the small cells go.
struct TetrahedraCase {
  const char* name;
  std::vector<Tetrahedron> tetrahedra;
  std::vector<double> signs;
};

void PrintTo(const TetrahedraCase& c, std::ostream* os) { *os << c.name; }

class RoughPlanesOfTetrahedra : public ::testing::TestWithParam<TetrahedraCase> {};

}  // namespace

// The same for a cell given as signed tetrahedra, met by a small convex cell and by small
// tetrahedra: every tetrahedron whose box meets the small cell cuts it (or each of its
// tetrahedra) by its four planes, all carried.
TEST_P(RoughPlanesOfTetrahedra, ChangeNoOverlapOfACellGivenAsTetrahedra) {
  OverlapBuffers buffers;
  PolyhedronClip clip;
  std::vector<Point3> scratch;
  for (const Point3 offset : {Point3{0, 0, 0}, kProjected}) {
    const auto at = [&](const Point3& p) { return add(p, offset); };
    std::vector<SignedTetrahedron> tets;
    for (std::size_t i = 0; i < GetParam().tetrahedra.size(); ++i) {
      const Tetrahedron& t = GetParam().tetrahedra[i];
      const Tetrahedron moved{at(t[0]), at(t[1]), at(t[2]), at(t[3])};
      tets.push_back({moved, GetParam().signs[i] * (tetrahedron_det(moved) > 0 ? 1.0 : -1.0)});
    }
    std::vector<Point3> corners;
    for (const auto& t : tets) corners.insert(corners.end(), t.corners.begin(), t.corners.end());
    const TetrahedraView view{tets, Frame3::of(corners)};
    ClippingTetrahedra cutting;
    cutting.assign(view);
    // The planes of tetrahedron i carried into `frame`.
    const auto planes_of = [&](std::size_t i, const Frame3& frame) {
      const Tetrahedron& t = tets[i].corners;
      const bool outwards = tetrahedron_det(t) > 0;
      const auto anchored = shared_tetrahedron_planes(t, outwards);
      std::vector<CutPlane> out;
      for (int k = 0; k < 4; ++k) {
        const auto point = [&](std::size_t j) { return t[kTetrahedronFaces[k][j]]; };
        out.push_back(carried_plane(anchored[k], 3, point, !outwards, frame.origin(), frame.extent(), scratch));
      }
      return out;
    };
    Polyhedron outline = tetrahedron(tets[0].corners);
    for (const double size : {1e-3, 1e-8}) {
      std::vector<Polyhedron> cubes = touching_cubes(outline, size);
      for (const Point3& c : spots(outline, size)) cubes.push_back(small_cube(c, size));
      for (const Polyhedron& cube : cubes) {
        PolyhedronSet set;
        set.push(cube);
        const PolyhedronView s = set.view(0);
        // A convex cell: cut by each tetrahedron whose box meets its box, moved back from its
        // frame and widened by the rounding of that move.
        Box3 box{s.points[0], s.points[0]};
        for (const auto& q : s.points) {
          for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::min(box.lo[a], q[a]);
            box.hi[a] = std::max(box.hi[a], q[a]);
          }
        }
        for (int a = 0; a < 3; ++a) {
          const double o = s.frame.origin()[a];
          const double pad = coincidence_at(std::max(std::abs(box.lo[a]), std::abs(box.hi[a])) + std::abs(o));
          box.lo[a] = box.lo[a] + o - pad;
          box.hi[a] = box.hi[a] + o + pad;
        }
        double want = 0.0;
        clip.load(s.points, s.positions, s.face_ends);
        for (std::size_t i = 0; i < tets.size(); ++i) {
          if (!boxes_overlap(box, cutting.boxes[i])) continue;
          want += tets[i].sign * clip.cut_volume(planes_of(i, s.frame), s.frame.extent());
        }
        EXPECT_EQ(overlap_volume(cutting, s, buffers), want) << size;
        // Small tetrahedra: each cut by the planes of each tetrahedron whose box meets its own.
        std::vector<SignedTetrahedron> smalls;
        const auto& q = s.points;
        for (const Tetrahedron& t : {Tetrahedron{q[0], q[1], q[2], q[4]}, Tetrahedron{q[3], q[1], q[2], q[7]}}) {
          const Tetrahedron g{add(t[0], s.frame.origin()), add(t[1], s.frame.origin()), add(t[2], s.frame.origin()),
                              add(t[3], s.frame.origin())};
          smalls.push_back({g, tetrahedron_det(t) > 0 ? 1.0 : -1.0});
        }
        const TetrahedraView small_view{smalls, s.frame};
        double want_tets = 0.0;
        for (const auto& sigma : smalls) {
          const Box3 b = box_of(sigma.corners);
          if (!boxes_overlap(b, cutting.box)) continue;
          const Tetrahedron local{sub(sigma.corners[0], s.frame.origin()), sub(sigma.corners[1], s.frame.origin()),
                                  sub(sigma.corners[2], s.frame.origin()), sub(sigma.corners[3], s.frame.origin())};
          const double det = tetrahedron_det(local);
          if (!(det != 0.0) || !std::isfinite(det)) continue;
          for (std::size_t i = 0; i < tets.size(); ++i) {
            if (!boxes_overlap(b, cutting.boxes[i])) continue;
            clip.load(local);
            want_tets += sigma.sign * tets[i].sign * clip.cut_volume(planes_of(i, s.frame), s.frame.extent());
          }
        }
        EXPECT_EQ(overlap_volume(cutting, small_view, buffers), want_tets) << size;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, RoughPlanesOfTetrahedra,
    ::testing::Values(
        // Two tetrahedra that share a face, and a third that covers part of them counted
        // negatively: a cell that is not convex.
        TetrahedraCase{"three tetrahedra",
                       {{{{0.1, 0.2, 0.3}, {1.3, 0.1, 0.2}, {0.2, 1.1, 0.4}, {0.3, 0.2, 1.7}}},
                        {{{1.2, 1.0, 1.1}, {1.3, 0.1, 0.2}, {0.3, 0.2, 1.7}, {0.2, 1.1, 0.4}}},
                        {{{0.5, 0.5, 0.6}, {1.3, 0.1, 0.2}, {0.2, 1.1, 0.4}, {0.9, 0.8, 0.2}}}},
                       {1.0, 1.0, -1.0}},
        // A face whose corner angles are 1e-6 and less: its normal in doubles turns most from its
        // precise one.
        TetrahedraCase{"sliver", {{{{0.1, 0.2, 0.3}, {1.1, 0.57, 0.51}, {1.099999, 0.5700004, 0.5099999}, {0.4, -0.3, 1.1}}}}, {1.0}}),
    velkran::testing::CaseName{});
