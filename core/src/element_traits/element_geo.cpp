#include "element_traits/element_geo.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "element_traits/element_topo.h"
#include "element_traits/measure_formulas.h"

namespace velkran::element_traits {

using mesh::Element;
using mesh::ElementType;
using geometry::add;

namespace {

[[noreturn]] void stop_width(std::size_t columns, std::size_t width) {
  mesh::stop("assertion failed: the coordinates have " + std::to_string(columns) + " columns, expected " +
             std::to_string(width));
}

[[noreturn]] void not_implemented(std::string_view operation, ElementType t) {
  mesh::stop("not implemented: " + std::string(operation) + " is not implemented for element type " +
             std::string(mesh::name(t)));
}

// The coordinate row of the node at `position`, after the three checks of every point read.
template <std::size_t W>
inline const double* node_row(const Element& e, std::size_t position) {
  if (position >= e.nodes.size()) stop_index_out_of_range(position, e.nodes.size());
  const auto row = e.coords.node(e.nodes[position]);
  if (row.size() != W) stop_width(row.size(), W);
  return row.data();
}

inline Point2 p2(const Element& e, std::size_t k) {
  const double* r = node_row<2>(e, k);
  return {r[0], r[1]};
}

inline Point3 p3(const Element& e, std::size_t k) {
  const double* r = node_row<3>(e, k);
  return {r[0], r[1], r[2]};
}

inline Point3 scaled(const Point3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// The formulas read the element's node points through the checked access.
double shoelace(const Element& e, std::size_t n) {
  return formula::shoelace(n, [&](std::size_t k) { return p2(e, k); });
}

double vector_area(const Element& e, std::size_t n) {
  return formula::vector_area(n, [&](std::size_t k) { return p3(e, k); });
}

// Boundary walk of the quadratic cells, as positions in the node list.
constexpr std::size_t kTri6Walk[] = {0, 3, 1, 4, 2, 5};
constexpr std::size_t kQuad8Walk[] = {0, 4, 1, 5, 2, 6, 3, 7};

}  // namespace

std::span<const std::size_t> boundary_walk(ElementType type) {
  switch (type) {
    case ElementType::TRI6:
    case ElementType::TRI7:
      return kTri6Walk;
    case ElementType::QUAD8:
    case ElementType::QUAD9:
      return kQuad8Walk;
    default:
      return {};
  }
}

void require_coordinate_width(const mesh::Coords& coords, std::size_t width) {
  if (coords.space_dim() != width) stop_width(coords.space_dim(), width);
}

std::vector<double> coords1(const Element& e) {
  std::vector<double> out;
  out.reserve(e.nodes.size());
  for (std::size_t k = 0; k < e.nodes.size(); ++k) out.push_back(node_row<1>(e, k)[0]);
  return out;
}

std::vector<Point2> coords2(const Element& e) {
  std::vector<Point2> out;
  out.reserve(e.nodes.size());
  for (std::size_t k = 0; k < e.nodes.size(); ++k) out.push_back(p2(e, k));
  return out;
}

std::vector<Point3> coords3(const Element& e) {
  std::vector<Point3> out;
  out.reserve(e.nodes.size());
  for (std::size_t k = 0; k < e.nodes.size(); ++k) {
    if (e.nodes[k] != mesh::kFaceSeparator) out.push_back(p3(e, k));
  }
  return out;
}

Point2 node_point2(const Element& e, std::size_t position) { return p2(e, position); }
Point3 node_point3(const Element& e, std::size_t position) { return p3(e, position); }

geometry::Polygon to_polygon2(const Element& e) {
  geometry::Polygon poly;
  for (std::size_t k = 0; k < e.nodes.size(); ++k) poly.push(p2(e, k));
  return poly;
}

geometry::Polygon boundary_polygon2(const Element& e) {
  const std::span<const std::size_t> walk = boundary_walk(e.type);
  if (walk.empty()) return to_polygon2(e);
  geometry::Polygon poly;
  for (const std::size_t k : walk) poly.push(p2(e, k));
  return poly;
}

geometry::Polyhedron to_polyhedron(const Element& e) {
  geometry::Polyhedron out;
  out.points = coords3(e);
  std::vector<std::uint64_t> nodes;
  nodes.reserve(out.points.size());
  for (auto n : e.nodes) {
    if (n != mesh::kFaceSeparator) nodes.push_back(n);
  }
  std::vector<std::uint64_t> positions;
  for_each_subentity(e.type, e.nodes, Dimension::D1, [&](ElementType, std::span<const std::uint64_t> face) {
    positions.clear();
    for (auto n : face) {
      const auto it = std::find(nodes.begin(), nodes.end(), n);
      if (it == nodes.end()) mesh::stop("face node " + std::to_string(n) + " is not a node of the element");
      positions.push_back(static_cast<std::uint64_t>(it - nodes.begin()));
    }
    out.faces.push(positions);
  });
  return out;
}

double measure1(const Element& e) {
  switch (e.type) {
    case ElementType::VERTEX:
      return 0.0;
    case ElementType::SEG2: {
      const double x0 = node_row<1>(e, 0)[0];
      return formula::length1(x0, node_row<1>(e, 1)[0]);
    }
    default:
      not_implemented("measure1", e.type);
  }
}

double measure2(const Element& e) {
  switch (e.type) {
    case ElementType::VERTEX:
      return 0.0;
    case ElementType::SEG2: {
      const Point2 a = p2(e, 0), b = p2(e, 1);
      return formula::length2(a, b);
    }
    case ElementType::TRI3: {
      const Point2 a = p2(e, 0), b = p2(e, 1), c = p2(e, 2);
      return formula::triangle_area2(a, b, c);
    }
    case ElementType::QUAD4:
      return 0.5 * std::abs(shoelace(e, 4));
    case ElementType::PGON:
      return 0.5 * std::abs(shoelace(e, e.nodes.size()));
    default:
      not_implemented("measure2", e.type);
  }
}

double measure3(const Element& e) {
  switch (e.type) {
    case ElementType::VERTEX:
      return 0.0;
    case ElementType::SEG2: {
      const Point3 a = p3(e, 0), b = p3(e, 1);
      return formula::length3(a, b);
    }
    case ElementType::TRI3:
      return vector_area(e, 3);
    case ElementType::QUAD4:
      return vector_area(e, 4);
    case ElementType::TET4: {
      const Point3 a = p3(e, 0), b = p3(e, 1), c = p3(e, 2), d = p3(e, 3);
      return formula::tet_volume(a, b, c, d);
    }
    case ElementType::HEX8: {
      std::array<Point3, 8> p;
      for (std::size_t k = 0; k < 8; ++k) p[k] = p3(e, k);
      return geometry::polyhedron::hex_volume(p);
    }
    case ElementType::PHED:
      return to_polyhedron(e).volume();
    default:
      not_implemented("measure3", e.type);
  }
}

Point2 centroid2(const Element& e) {
  switch (e.type) {
    case ElementType::VERTEX:
      return p2(e, 0);
    case ElementType::SEG2: {
      const Point2 a = p2(e, 0), b = p2(e, 1);
      return {(b[0] + a[0]) * 0.5, (b[1] + a[1]) * 0.5};
    }
    case ElementType::TRI3: {
      const Point2 a = p2(e, 0), b = p2(e, 1), c = p2(e, 2);
      return {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0};
    }
    case ElementType::QUAD4: {
      const Point2 a = p2(e, 0), b = p2(e, 1), c = p2(e, 2), d = p2(e, 3);
      return {(a[0] + b[0] + c[0] + d[0]) * 0.25, (a[1] + b[1] + c[1] + d[1]) * 0.25};
    }
    case ElementType::PGON: {
      const std::size_t n = e.nodes.size();
      Point2 sum{0.0, 0.0};
      for (std::size_t k = 0; k < n; ++k) {
        const Point2 p = p2(e, k);
        sum = k == 0 ? p : Point2{sum[0] + p[0], sum[1] + p[1]};
      }
      const auto count = static_cast<double>(n);
      return {sum[0] / count, sum[1] / count};
    }
    default:
      not_implemented("centroid2", e.type);
  }
}

Point3 centroid3(const Element& e) {
  const auto mean_of_first = [&](std::size_t n, double factor) {
    Point3 sum = p3(e, 0);
    for (std::size_t k = 1; k < n; ++k) sum = add(sum, p3(e, k));
    return scaled(sum, factor);
  };
  switch (e.type) {
    case ElementType::VERTEX:
      return p3(e, 0);
    case ElementType::SEG2:
      return mean_of_first(2, 0.5);
    case ElementType::TRI3: {
      const Point3 a = p3(e, 0), b = p3(e, 1), c = p3(e, 2);
      return {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0};
    }
    case ElementType::QUAD4:
    case ElementType::TET4:
      return mean_of_first(4, 0.25);
    case ElementType::HEX8:
      return mean_of_first(8, 0.125);
    case ElementType::PHED: {
      Point3 sum{0.0, 0.0, 0.0};
      std::size_t count = 0;
      for (std::size_t k = 0; k < e.nodes.size(); ++k) {
        if (e.nodes[k] == mesh::kFaceSeparator) continue;
        const Point3 p = p3(e, k);
        sum = count == 0 ? p : add(sum, p);
        ++count;
      }
      const auto c = static_cast<double>(count);
      return {sum[0] / c, sum[1] / c, sum[2] / c};
    }
    default:
      not_implemented("centroid3", e.type);
  }
}

}  // namespace velkran::element_traits
