// Builders and printers shared by the selection tests.
#pragma once

#include <ostream>
#include <utility>
#include <vector>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"
#include "select/element_ids_set.h"
#include "select/select_ids.h"
#include "select/selection.h"

namespace velkran::mesh {
// Readable failure output for ElementIds comparisons.
inline void PrintTo(const ElementIds& ids, std::ostream* os) { *os << debug_string(ids); }
}  // namespace velkran::mesh

namespace velkran::testing {

using namespace velkran::select;
using T = ElementType;

inline ElementIds ids(std::map<ElementType, std::vector<std::uint64_t>> m) { return ElementIds{std::move(m)}; }
inline ElementIdsSet set_of(std::map<ElementType, std::vector<std::uint64_t>> m) { return ElementIdsSet::from(ids(std::move(m))); }
inline ElementIds contents(ElementIdsSet s) { return std::move(s).into_ids(); }

// --- selections ------------------------------------------------------------------------------------
// An element leaf built in place inside the selection's node. Building the ElementSelection
// apart and moving it in gives the same selection, but GCC 12 under the sanitizers then warns,
// wrongly, that the move may read the InIds map of a case the variant does not hold.
template <class Case>
Selection element_leaf(Case c) {
  return Selection::Node(std::in_place_type<ElementSelection>, std::move(c));
}
inline Selection all() { return element_leaf(ElementSelection::All{}); }
inline Selection types(std::vector<ElementType> t) { return element_leaf(ElementSelection::Types{std::move(t)}); }
inline Selection in_ids(ElementIds i) { return element_leaf(ElementSelection::InIds{std::move(i)}); }
inline Selection dimensions(std::vector<Dimension> d) { return element_leaf(ElementSelection::Dimensions{std::move(d)}); }
inline Selection include(std::string name) { return GroupSelection{GroupSelection::IncludeGroup{std::move(name)}}; }
inline Selection exclude(std::string name) { return GroupSelection{GroupSelection::ExcludeGroup{std::move(name)}}; }
inline Selection node_ids(bool all_nodes, std::vector<std::uint64_t> i) {
  return NodeSelection{NodeSelection::Ids{all_nodes, std::move(i)}};
}
inline Selection node_bbox(bool all_nodes, std::array<double, 3> lo, std::array<double, 3> hi) {
  return NodeSelection{NodeSelection::BBox{all_nodes, lo, hi}};
}
inline Selection node_rect(bool all_nodes, std::array<double, 2> lo, std::array<double, 2> hi) {
  return NodeSelection{NodeSelection::Rect{all_nodes, lo, hi}};
}
inline Selection node_sphere(bool all_nodes, std::array<double, 3> c, double r) {
  return NodeSelection{NodeSelection::Sphere{all_nodes, c, r}};
}
inline Selection node_circle(bool all_nodes, std::array<double, 2> c, double r) {
  return NodeSelection{NodeSelection::Circle{all_nodes, c, r}};
}
inline Selection bbox(std::array<double, 3> lo, std::array<double, 3> hi) { return CentroidSelection{CentroidSelection::BBox{lo, hi}}; }
inline Selection rect(std::array<double, 2> lo, std::array<double, 2> hi) { return CentroidSelection{CentroidSelection::Rect{lo, hi}}; }
inline Selection sphere(std::array<double, 3> c, double r) { return CentroidSelection{CentroidSelection::Sphere{c, r}}; }
inline Selection circle(std::array<double, 2> c, double r) { return CentroidSelection{CentroidSelection::Circle{c, r}}; }
inline Selection binary(SelectionOp op, Selection l, Selection r) {
  return BinarayExpr{op, share(std::move(l)), share(std::move(r))};
}
inline Selection and_(Selection l, Selection r) { return binary(SelectionOp::And, std::move(l), std::move(r)); }
inline Selection or_(Selection l, Selection r) { return binary(SelectionOp::Or, std::move(l), std::move(r)); }
inline Selection xor_(Selection l, Selection r) { return binary(SelectionOp::Xor, std::move(l), std::move(r)); }
inline Selection diff(Selection l, Selection r) { return binary(SelectionOp::Diff, std::move(l), std::move(r)); }
inline Selection not_(Selection s) { return NotExpr{share(std::move(s))}; }

// The selection evaluated on every element of the mesh.
inline ElementIds selected(const UMeshBase& m, const Selection& s) { return select_ids(m, s); }

// One VERTEX element per point, on coordinates of the points' width.
inline UMeshBase vertices(std::size_t width, const std::vector<std::vector<double>>& points) {
  ArrayBuffer<double> xyz;
  for (const auto& p : points) xyz.insert(xyz.end(), p.begin(), p.end());
  UMeshBase m(ArrayF64(Shape{points.size(), width}, xyz));
  for (std::uint64_t i = 0; i < points.size(); ++i) m.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{i});
  return m;
}

}  // namespace velkran::testing
