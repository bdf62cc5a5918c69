#include "tools/reorient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "element_traits/fan_surface.h"
#include "geometry/closed_containment.h"
#include "geometry/frame.h"
#include "geometry/polyhedron.h"
#include "geometry/predicates.h"
#include "mesh/array_buffer.h"
#include "mesh/polyhedron_row.h"

namespace velkran::tools::reorient {

using element_traits::node_point3;
using geometry::cross;
using geometry::dot;
using geometry::Point3;
using geometry::sub;
using mesh::ElementType;

namespace {

std::vector<std::uint64_t> permuted(std::span<const std::uint64_t> nodes, std::span<const std::size_t> order) {
  std::vector<std::uint64_t> out(nodes.begin(), nodes.end());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = nodes[order[k]];
  return out;
}

}  // namespace

std::vector<std::uint64_t> reoriented_row(const mesh::Element& e, std::uint64_t space_dim) {
  std::vector<std::uint64_t> row(e.nodes.begin(), e.nodes.end());
  const bool plane_cell = e.type == ElementType::TRI3 || e.type == ElementType::QUAD4 || e.type == ElementType::PGON;
  if (plane_cell && space_dim == 2) {
    if (element_traits::to_polygon2(e).signed_area() < 0.0) std::reverse(row.begin(), row.end());
  } else if (e.type == ElementType::TET4 && space_dim == 3) {
    const Point3 p0 = node_point3(e, 0), p1 = node_point3(e, 1), p2 = node_point3(e, 2), p3 = node_point3(e, 3);
    const double v = dot(sub(p1, p0), cross(sub(p2, p0), sub(p3, p0))) / 6.0;
    static constexpr std::array<std::size_t, 4> kTetFlip = {0, 1, 3, 2};
    if (v < 0.0) row = permuted(e.nodes, kTetFlip);
  } else if (e.type == ElementType::HEX8 && space_dim == 3) {
    std::array<Point3, 8> p;
    for (std::size_t k = 0; k < 8; ++k) p[k] = node_point3(e, k);
    static constexpr std::array<std::size_t, 8> kHexFlip = {0, 3, 2, 1, 4, 7, 6, 5};
    if (geometry::polyhedron::hex_volume(p) < 0.0) row = permuted(e.nodes, kHexFlip);
  }
  return row;
}

namespace {

// The faces of a PHED in local positions (into the cell's distinct nodes): face f spans
// nodes[start[f] .. start[f + 1]).
struct LocalFaces {
  std::vector<std::uint64_t> nodes;
  std::vector<std::size_t> start;
  std::size_t count() const { return start.size() - 1; }
  std::span<const std::uint64_t> face(std::size_t f) const {
    return std::span<const std::uint64_t>(nodes).subspan(start[f], start[f + 1] - start[f]);
  }
};

// One face's walk along one edge.
struct EdgeUse {
  std::uint64_t lo, hi;  // the edge's nodes, ascending
  std::size_t face;
  bool ascending;  // the face walks it from lo to hi
};

// Two faces sharing an edge, seen from `from`: `differ` when exactly one of them must turn for
// their walks along the edge to run opposite ways.
struct Link {
  std::size_t from, to;
  bool differ;
};

// The lists one PHED row needs, kept across the rows of a block so that, once grown, they serve
// every row without allocating.
struct PhedScratch {
  std::vector<std::uint64_t> distinct;
  std::vector<Point3> points;
  std::vector<Point3> local;  // the points relative to the centre of the cell's distinct nodes
  LocalFaces faces;
  std::vector<EdgeUse> uses;
  std::vector<Link> links;
  std::vector<std::size_t> first;
  std::vector<std::size_t> shells;      // the faces, shell after shell
  std::vector<std::size_t> shell_ends;  // the end of each shell in `shells`
  std::vector<std::size_t> cavity;      // the shells that turn inward
  std::vector<char> seen;
  std::vector<char> turned;  // per face: whether its node list is reversed
};

// The rule for faces that do not close: a face turns when its first node lies behind the centre
// of the distinct nodes, seen along its normal, by more than eps of the cell's size (a point that
// close to the plane through the centre lies on it, geometry/frame.h); so the rule holds at every
// scale and wherever the cell lies. Right for convex cells only.
void turn_towards_the_centre(PhedScratch& s) {
  Point3 centre{0.0, 0.0, 0.0};
  for (const auto& p : s.points) centre = {centre[0] + p[0], centre[1] + p[1], centre[2] + p[2]};
  const auto count = static_cast<double>(s.points.size());
  centre = {centre[0] / count, centre[1] / count, centre[2] / count};
  // Normals and distances on the differences to the centre, which keep the rounding of the cell's
  // own size.
  s.local.clear();
  for (const auto& p : s.points) s.local.push_back(sub(p, centre));
  const double eps = geometry::Frame3::of(s.local).eps();
  s.turned.assign(s.faces.count(), 0);
  for (std::size_t f = 0; f < s.faces.count(); ++f) {
    const auto face = s.faces.face(f);
    const auto [normal, offset] = geometry::polyhedron::face_plane(s.local, face);
    const double d = dot(s.local[face[0]], normal);
    double largest = 0.0;
    for (double c : normal) {
      if (std::abs(c) > largest) largest = std::abs(c);
    }
    s.turned[f] = d < -eps * largest;
  }
}

// The faces of shell k.
std::span<const std::size_t> shell_faces(const PhedScratch& s, std::size_t k) {
  const std::size_t begin = k == 0 ? 0 : s.shell_ends[k - 1];
  return std::span<const std::size_t>(s.shells).subspan(begin, s.shell_ends[k] - begin);
}

// f(a, b, c) for the corners of every triangle of shell k's surface: the fans of its faces, as
// the transfer sees the cell (the faces' positions among the ascending distinct nodes start each
// fan at the smallest node).
template <class F>
void for_each_fan_triangle(const PhedScratch& s, std::size_t k, F&& f) {
  for (const std::size_t g : shell_faces(s, k)) {
    element_traits::for_each_face_fan_triangle(s.faces.face(g), [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
      f(s.points[a], s.points[b], s.points[c]);
    });
  }
}

// Whether the triangle has an area: some projection on a coordinate plane keeps one (exact).
bool has_area(const Point3& a, const Point3& b, const Point3& c) {
  return geometry::projection_with_area(a, b, c).has_value();
}

// The answer of the closed-surface test of shell `outer` at p: inside, outside, or on it.
enum class Side { inside, outside, on };

Side side_of(const PhedScratch& s, std::size_t outer, const Point3& p) {
  geometry::ClosedSurfaceTest test(p);
  for (const std::size_t g : shell_faces(s, outer)) {
    const auto face = s.faces.face(g);
    const std::size_t k = face.size();
    const std::size_t m = element_traits::fan_start(face);
    const auto corner = [&](std::size_t i) { return s.points[face[(m + i) % k]]; };
    test.face(geometry::FaceCorners(k, corner));
    if (test.on_boundary()) return Side::on;
  }
  return test.contains() ? Side::inside : Side::outside;
}

// Whether shell `inner` lies inside the closed surface of shell `outer` (the surface as the fans
// of its faces from their smallest node, as the transfer sees the cell), judged at a point of
// `inner` off `outer`. Its nodes are tried first, exactly. Where they all lie on `outer` (a
// cavity whose corners touch the cell's outside) a point inside one of its triangles decides: the
// centroid of a triangle with an area that lies in the plane of no triangle of `outer`. Only
// lines and points of such a triangle can meet `outer`: its centroid lies off `outer` unless one
// of them passes through it (then the next triangle is asked), and off by much more than its
// rounding unless one passes a hair beside it. (A triangle in the plane of one of `outer`'s may
// lie on it, and its rounded centroid on either side.) Shells that touch only where they share
// points, or that lie on one another, count as not nested.
bool shell_inside(const PhedScratch& s, std::size_t inner, std::size_t outer) {
  for (const std::size_t f : shell_faces(s, inner)) {
    for (const std::uint64_t node : s.faces.face(f)) {
      const Side side = side_of(s, outer, s.points[node]);
      if (side != Side::on) return side == Side::inside;
    }
  }
  std::optional<bool> inside;
  for_each_fan_triangle(s, inner, [&](const Point3& a, const Point3& b, const Point3& c) {
    if (inside || !has_area(a, b, c)) return;
    bool in_a_plane_of_outer = false;
    for_each_fan_triangle(s, outer, [&](const Point3& p, const Point3& q, const Point3& r) {
      in_a_plane_of_outer = in_a_plane_of_outer ||
                            (has_area(p, q, r) && geometry::orient3d(p, q, r, a) == 0.0 &&
                             geometry::orient3d(p, q, r, b) == 0.0 && geometry::orient3d(p, q, r, c) == 0.0);
    });
    if (in_a_plane_of_outer) return;
    const Point3 ab = sub(b, a), ac = sub(c, a);
    const Point3 centroid = {a[0] + (ab[0] + ac[0]) / 3.0, a[1] + (ab[1] + ac[1]) / 3.0, a[2] + (ab[2] + ac[2]) / 3.0};
    const Side side = side_of(s, outer, centroid);
    if (side != Side::on) inside = side == Side::inside;
  });
  return inside.value_or(false);
}

// Each shell faces outward, as a body of its own, unless it lies inside an odd number of the
// cell's other shells: then it bounds a cavity (or a body within a cavity's cavity, ...), and
// faces inward, into the cavity, so that the cell is the region between its shells.
void turn_cavities_inward(PhedScratch& s) {
  const std::size_t count = s.shell_ends.size();
  if (count < 2) return;
  s.cavity.clear();
  for (std::size_t inner = 0; inner < count; ++inner) {
    bool cavity = false;
    for (std::size_t outer = 0; outer < count; ++outer) {
      if (outer != inner && shell_inside(s, inner, outer)) cavity = !cavity;
    }
    if (cavity) s.cavity.push_back(inner);
  }
  for (const std::size_t k : s.cavity) {
    for (const std::size_t f : shell_faces(s, k)) s.turned[f] = !s.turned[f];
  }
}

// The rule for faces that close, each edge (two distinct nodes next to each other in a face)
// used by exactly two faces: within each shell (the faces linked through shared edges) the faces
// are oriented alike, so that the two faces of an edge walk it in opposite directions, and the
// shell turns as a whole when the volume it then encloses is negative; then the shells that bound
// cavities turn inward. False (and `turned` meaningless) when the faces do not close (an edge on
// one face or on more than two, or walked twice by the same face) or cannot be oriented alike.
bool turn_a_closed_surface(PhedScratch& s) {
  const std::size_t nf = s.faces.count();
  s.uses.clear();
  for (std::size_t f = 0; f < nf; ++f) {
    element_traits::for_each_polygon_edge(s.faces.face(f), [&](std::uint64_t a, std::uint64_t b) {
      s.uses.push_back({std::min(a, b), std::max(a, b), f, a < b});
    });
  }
  std::sort(s.uses.begin(), s.uses.end(), [](const EdgeUse& x, const EdgeUse& y) {
    return std::tie(x.lo, x.hi, x.face) < std::tie(y.lo, y.hi, y.face);
  });
  s.links.clear();
  const auto same_edge = [&](std::size_t i, std::size_t j) {
    return j < s.uses.size() && s.uses[j].lo == s.uses[i].lo && s.uses[j].hi == s.uses[i].hi;
  };
  for (std::size_t i = 0; i < s.uses.size(); i += 2) {
    if (!same_edge(i, i + 1) || same_edge(i, i + 2) || s.uses[i].face == s.uses[i + 1].face) return false;
    const bool differ = s.uses[i].ascending == s.uses[i + 1].ascending;
    s.links.push_back({s.uses[i].face, s.uses[i + 1].face, differ});
    s.links.push_back({s.uses[i + 1].face, s.uses[i].face, differ});
  }
  std::sort(s.links.begin(), s.links.end(), [](const Link& x, const Link& y) {
    return std::tie(x.from, x.to, x.differ) < std::tie(y.from, y.to, y.differ);
  });
  s.first.assign(nf + 1, 0);
  for (const Link& l : s.links) ++s.first[l.from + 1];
  for (std::size_t f = 0; f < nf; ++f) s.first[f + 1] += s.first[f];

  // Walk each shell from its first face, which keeps its order while the others follow it, and
  // sum the shell's signed volume: the tetrahedra from the first point to each face's fan.
  s.turned.assign(nf, 0);
  s.seen.assign(nf, 0);
  s.shells.clear();
  s.shell_ends.clear();
  for (std::size_t seed = 0; seed < nf; ++seed) {
    if (s.seen[seed]) continue;
    s.seen[seed] = 1;
    const std::size_t begin = s.shells.size();
    s.shells.push_back(seed);
    for (std::size_t next = begin; next < s.shells.size(); ++next) {
      const std::size_t f = s.shells[next];
      for (std::size_t k = s.first[f]; k < s.first[f + 1]; ++k) {
        const Link& l = s.links[k];
        const bool want = (s.turned[f] != 0) != l.differ;
        if (!s.seen[l.to]) {
          s.seen[l.to] = 1;
          s.turned[l.to] = want;
          s.shells.push_back(l.to);
        } else if ((s.turned[l.to] != 0) != want) {
          return false;
        }
      }
    }
    s.shell_ends.push_back(s.shells.size());
    const std::span<const std::size_t> shell(s.shells.data() + begin, s.shells.size() - begin);
    const Point3& o = s.points[s.faces.face(seed)[0]];
    double volume = 0.0;
    for (const std::size_t f : shell) {
      const auto face = s.faces.face(f);
      const Point3 p0 = sub(s.points[face[0]], o);
      double cone = 0.0;
      for (std::size_t i = 1; i + 1 < face.size(); ++i) {
        cone += dot(p0, cross(sub(s.points[face[i]], o), sub(s.points[face[i + 1]], o)));
      }
      volume += s.turned[f] ? -cone : cone;
    }
    if (volume < 0.0) {
      for (const std::size_t f : shell) s.turned[f] = !s.turned[f];
    }
  }
  turn_cavities_inward(s);
  return true;
}

void reoriented_phed_into(const mesh::Element& e, PhedScratch& s, std::vector<std::uint64_t>& row) {
  // Distinct nodes, ascending, with their points; the faces in positions among them.
  s.distinct.clear();
  mesh::append_distinct_nodes(e.nodes, s.distinct);
  if (!s.distinct.empty()) element_traits::require_coordinate_width(e.coords, 3);
  s.points.clear();
  for (auto n : s.distinct) {
    const auto r = e.coords.node(n);
    s.points.push_back({r[0], r[1], r[2]});
  }
  s.faces.nodes.clear();
  s.faces.start.assign(1, 0);
  mesh::for_each_polyhedron_face(e.nodes, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
    for (auto n : face) {
      const auto at = std::lower_bound(s.distinct.begin(), s.distinct.end(), n);
      s.faces.nodes.push_back(static_cast<std::uint64_t>(at - s.distinct.begin()));
    }
    s.faces.start.push_back(s.faces.nodes.size());
  });

  if (!turn_a_closed_surface(s)) turn_towards_the_centre(s);

  row.clear();
  for (std::size_t f = 0; f < s.faces.count(); ++f) {
    if (f > 0) row.push_back(mesh::kFaceSeparator);
    const auto face = s.faces.face(f);
    const std::size_t at = row.size();
    for (auto k : face) row.push_back(s.distinct[k]);
    if (s.turned[f]) std::reverse(row.begin() + static_cast<std::ptrdiff_t>(at), row.end());
  }
}

}  // namespace

std::vector<std::uint64_t> reoriented_phed_row(const mesh::Element& e) {
  PhedScratch scratch;
  std::vector<std::uint64_t> row;
  reoriented_phed_into(e, scratch, row);
  return row;
}

mesh::UMeshBase reorient(const mesh::UMeshView& mesh) {
  const mesh::Coords coords = mesh.coords_view();
  const std::uint64_t s = coords.space_dim();
  mesh::UMeshBase out(mesh.coords);
  for (const auto& [t, block] : mesh.element_blocks) {
    std::optional<mesh::ConnectivityBase> conn;
    if (block.connectivity.is_regular()) {
      const std::size_t n = block.len(), cols = block.connectivity.regular().dim(1);
      mesh::ArrayBuffer<std::uint64_t> data;
      mesh::reserve_buffer(data, n * cols);
      block.for_each(coords, [&](const mesh::Element& e) {
        const auto row = reoriented_row(e, s);
        data.insert(data.end(), row.begin(), row.end());
      });
      if (data.size() != n * cols) {
        mesh::stop("shape mismatch while rebuilding regular connectivity: " + std::to_string(data.size()) +
                   " node numbers do not fit the shape " + mesh::shape_text({n, cols}));
      }
      conn.emplace(mesh::ArrayU64(mesh::Shape{n, cols}, std::move(data)));
    } else {
      mesh::IndirectIndex rows;
      PhedScratch scratch;
      std::vector<std::uint64_t> row;
      block.for_each(coords, [&](const mesh::Element& e) {
        if (e.type == ElementType::PHED && s == 3) {
          reoriented_phed_into(e, scratch, row);
          rows.push(row);
        } else {
          rows.push(reoriented_row(e, s));
        }
      });
      conn.emplace(std::move(rows));
    }
    out.element_blocks.emplace(t, mesh::ElementBlockBase{t, std::move(*conn), block.fields, block.families, block.groups});
  }
  return out;
}

}  // namespace velkran::tools::reorient
