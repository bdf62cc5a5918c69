#include "element_traits/fan_surface.h"

#include <cmath>
#include <limits>

#include "element_traits/element_geo.h"
#include "geometry/frame.h"
#include "mesh/indirect_index.h"

namespace velkran::element_traits {

namespace {

// Whether the tetrahedron is flat to the tolerance of its size: its six-fold volume at most eps
// (geometry::kEpsFraction) of its longest edge cubed. One that is not has every corner more than
// eps of that edge from its opposite face (six-fold volume = twice a face's area, at most the edge
// squared, times the corner's height), beyond the distance within which a cut counts a point
// as on a plane (geometry::plane_coincidence): its faces tell its inside.
bool flat(const geometry::Tetrahedron& t, double det) {
  double longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      const geometry::Point3 d = geometry::sub(t[j], t[i]);
      longest = std::max(longest, geometry::dot(d, d));
    }
  }
  return !(std::abs(det) > geometry::kEpsFraction * longest * std::sqrt(longest));
}

}  // namespace

double fan_tetrahedra(const mesh::Element& e, std::vector<geometry::SignedTetrahedron>& out, const geometry::Point3& origin) {
  require_coordinate_width(e.coords, 3);
  std::uint64_t apex = std::numeric_limits<std::uint64_t>::max();
  for (const auto n : e.nodes) {
    if (n != mesh::kFaceSeparator) apex = std::min(apex, n);
  }
  const auto point = [&](std::uint64_t node) {
    const auto row = e.coords.node(node);
    return geometry::Point3{row[0], row[1], row[2]};
  };
  const auto local = [&](const geometry::Point3& p) { return geometry::sub(p, origin); };
  const std::size_t first = out.size();
  double six_volume = 0.0;
  for_each_fan_triangle(e, [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    if (a == apex || b == apex || c == apex) return;
    const geometry::Tetrahedron t{point(apex), point(a), point(b), point(c)};
    const geometry::Tetrahedron near{local(t[0]), local(t[1]), local(t[2]), local(t[3])};
    const double det = geometry::tetrahedron_det(near);
    six_volume += det;
    if (!flat(near, det)) out.push_back({t, det > 0.0 ? 1.0 : -1.0});
  });
  if (!std::isfinite(six_volume)) {
    out.resize(first);  // a corner that is not a number: no volume to share out
  } else if (six_volume < 0.0) {
    for (std::size_t k = first; k < out.size(); ++k) out[k].sign = -out[k].sign;
  }
  return std::abs(six_volume) / 6.0;
}

}  // namespace velkran::element_traits
