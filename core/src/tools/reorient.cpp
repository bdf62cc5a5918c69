#include "tools/reorient.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "element_traits/element_geo.h"
#include "element_traits/element_topo.h"
#include "geometry/polyhedron.h"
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
  std::vector<std::size_t> start{0};
  std::size_t count() const { return start.size() - 1; }
  std::span<const std::uint64_t> face(std::size_t f) const {
    return std::span<const std::uint64_t>(nodes).subspan(start[f], start[f + 1] - start[f]);
  }
};

// The rule for faces that do not close: a face turns when its first node lies behind the centre
// of the distinct nodes, seen along its normal. Right for convex cells only.
std::vector<char> turns_towards_the_centre(const std::vector<Point3>& points, const LocalFaces& faces) {
  Point3 centre{0.0, 0.0, 0.0};
  for (const auto& p : points) centre = {centre[0] + p[0], centre[1] + p[1], centre[2] + p[2]};
  const auto count = static_cast<double>(points.size());
  centre = {centre[0] / count, centre[1] / count, centre[2] / count};
  std::vector<char> turned(faces.count(), 0);
  for (std::size_t f = 0; f < faces.count(); ++f) {
    const auto face = faces.face(f);
    const auto [normal, offset] = geometry::polyhedron::face_plane(points, face);
    const double s = dot(sub(points[face[0]], centre), normal);
    double largest = 0.0;
    for (double c : normal) {
      if (std::abs(c) > largest) largest = std::abs(c);
    }
    turned[f] = s < -1e-12 * largest;
  }
  return turned;
}

// The rule for faces that close, each edge (two distinct nodes next to each other in a face)
// used by exactly two faces: within each shell (the faces linked through shared edges) the faces
// are oriented alike, so that the two faces of an edge walk it in opposite directions, and the
// shell turns as a whole when the volume it then encloses is negative. Every shell is taken as a
// body of its own: a cell of several shells is several pieces side by side. Nothing when the faces
// do not close (an edge on one face or on more than two, or walked twice by the same face) or
// cannot be oriented alike.
std::optional<std::vector<char>> turns_of_a_closed_surface(const std::vector<Point3>& points, const LocalFaces& faces) {
  struct Use {
    std::uint64_t lo, hi;  // the edge's nodes, ascending
    std::size_t face;
    bool ascending;  // the face walks it from lo to hi
  };
  std::vector<Use> uses;
  for (std::size_t f = 0; f < faces.count(); ++f) {
    const auto face = faces.face(f);
    for (std::size_t i = 0; i < face.size(); ++i) {
      const std::uint64_t a = face[i], b = face[i + 1 == face.size() ? 0 : i + 1];
      if (a != b) uses.push_back({std::min(a, b), std::max(a, b), f, a < b});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
    return std::tie(x.lo, x.hi, x.face) < std::tie(y.lo, y.hi, y.face);
  });

  // Neighbouring faces, both ways: `differ` when exactly one of the two must turn (they walk
  // their shared edge in the same direction).
  struct Link {
    std::size_t from, to;
    bool differ;
  };
  std::vector<Link> links;
  for (std::size_t i = 0; i < uses.size(); i += 2) {
    const bool pair = i + 1 < uses.size() && uses[i + 1].lo == uses[i].lo && uses[i + 1].hi == uses[i].hi;
    const bool third = pair && i + 2 < uses.size() && uses[i + 2].lo == uses[i].lo && uses[i + 2].hi == uses[i].hi;
    if (!pair || third || uses[i].face == uses[i + 1].face) return std::nullopt;
    const bool differ = uses[i].ascending == uses[i + 1].ascending;
    links.push_back({uses[i].face, uses[i + 1].face, differ});
    links.push_back({uses[i + 1].face, uses[i].face, differ});
  }
  std::sort(links.begin(), links.end(), [](const Link& x, const Link& y) {
    return std::tie(x.from, x.to, x.differ) < std::tie(y.from, y.to, y.differ);
  });
  std::vector<std::size_t> first(faces.count() + 1, 0);
  for (const Link& l : links) ++first[l.from + 1];
  for (std::size_t f = 0; f < faces.count(); ++f) first[f + 1] += first[f];

  // Walk each shell from its first face, which keeps its order while the others follow it, and
  // sum the shell's signed volume: the tetrahedra from the first point to each face's fan.
  std::vector<char> turned(faces.count(), 0), seen(faces.count(), 0);
  std::vector<std::size_t> shell;
  for (std::size_t seed = 0; seed < faces.count(); ++seed) {
    if (seen[seed]) continue;
    seen[seed] = 1;
    shell.assign(1, seed);
    for (std::size_t next = 0; next < shell.size(); ++next) {
      const std::size_t f = shell[next];
      for (std::size_t k = first[f]; k < first[f + 1]; ++k) {
        const Link& l = links[k];
        const bool want = (turned[f] != 0) != l.differ;
        if (!seen[l.to]) {
          seen[l.to] = 1;
          turned[l.to] = want;
          shell.push_back(l.to);
        } else if ((turned[l.to] != 0) != want) {
          return std::nullopt;
        }
      }
    }
    const Point3& o = points[faces.face(seed)[0]];
    double volume = 0.0;
    for (const std::size_t f : shell) {
      const auto face = faces.face(f);
      const Point3 p0 = sub(points[face[0]], o);
      double cone = 0.0;
      for (std::size_t i = 1; i + 1 < face.size(); ++i) {
        cone += dot(p0, cross(sub(points[face[i]], o), sub(points[face[i + 1]], o)));
      }
      volume += turned[f] ? -cone : cone;
    }
    if (volume < 0.0) {
      for (const std::size_t f : shell) turned[f] = !turned[f];
    }
  }
  return turned;
}

}  // namespace

std::vector<std::uint64_t> reoriented_phed_row(const mesh::Element& e) {
  const mesh::IndirectIndex faces = element_traits::polyhedron_faces(e.nodes);

  // Distinct nodes, ascending, with their points; the faces in positions among them.
  std::vector<std::uint64_t> distinct;
  mesh::append_distinct_nodes(e.nodes, distinct);
  if (!distinct.empty()) element_traits::require_coordinate_width(e.coords, 3);
  std::vector<Point3> points;
  points.reserve(distinct.size());
  for (auto n : distinct) {
    const auto r = e.coords.node(n);
    points.push_back({r[0], r[1], r[2]});
  }
  LocalFaces local;
  local.nodes.reserve(e.nodes.size());
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    for (auto n : face) {
      local.nodes.push_back(static_cast<std::uint64_t>(std::lower_bound(distinct.begin(), distinct.end(), n) - distinct.begin()));
    }
    local.start.push_back(local.nodes.size());
  });

  std::optional<std::vector<char>> turned = turns_of_a_closed_surface(points, local);
  if (!turned) turned = turns_towards_the_centre(points, local);

  std::vector<std::uint64_t> row;
  row.reserve(e.nodes.size());
  std::size_t f = 0;
  faces.for_each_row([&](std::span<const std::uint64_t> face) {
    if (!row.empty()) row.push_back(mesh::kFaceSeparator);
    if ((*turned)[f++]) {
      row.insert(row.end(), face.rbegin(), face.rend());
    } else {
      row.insert(row.end(), face.begin(), face.end());
    }
  });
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
      block.for_each(coords, [&](const mesh::Element& e) {
        rows.push(e.type == ElementType::PHED && s == 3 ? reoriented_phed_row(e) : reoriented_row(e, s));
      });
      conn.emplace(std::move(rows));
    }
    out.element_blocks.emplace(t, mesh::ElementBlockBase{t, std::move(*conn), block.fields, block.families, block.groups});
  }
  return out;
}

}  // namespace velkran::tools::reorient
