/*
 * Keeps the candidates whose element centroid passes the region test chosen by the selection's
 * kind: boxes and spheres test the three-dimensional centroid, rectangles and circles the
 * two-dimensional one. filter dispatches through std::visit to in_2d or in_3d. These pick the
 * centroid function and pass it to in_centroid, which asks filter_candidates for a predicate per
 * block.
 */
#include "select/centroid_filter.h"

#include "element_traits/element_geo.h"
#include "select/node_filter.h"
#include "select/overloaded.h"
#include "select/region_test.h"

namespace velkran::select::centroid {

namespace {

using geometry::Point2;
using geometry::Point3;
using mesh::ElementBlockBase;
using mesh::UMeshView;

template <class Centroid, class Test>
ElementIdsSet in_centroid(const UMeshView& mesh, const ElementIdsSet& candidates, Centroid centroid, const Test& test) {
  const mesh::Coords coords = mesh.coords_view();
  // For each block, filter_candidates receives a predicate over element indices that holds the
  // block and the coordinates by reference.
  return filter_candidates(mesh, candidates, [&](const ElementBlockBase& block) {
    // The centroid is recomputed from the element's nodes for every tested index; nothing is
    // cached between candidates.
    return [&block, &coords, centroid, &test](std::uint64_t i) { return test(centroid(block.element(coords, i))); };
  });
}

template <class Test>
ElementIdsSet in_2d(const UMeshView& mesh, const ElementIdsSet& candidates, const Test& test) {
  return in_centroid(mesh, candidates, element_traits::centroid2, test);
}

template <class Test>
ElementIdsSet in_3d(const UMeshView& mesh, const ElementIdsSet& candidates, const Test& test) {
  return in_centroid(mesh, candidates, element_traits::centroid3, test);
}

}  // namespace

ElementIdsSet filter(const CentroidSelection& selection, const UMeshView& mesh, const ElementIdsSet& candidates) {
  return std::visit(
      Overloaded{
          [&](const CentroidSelection::BBox& s) {
            return in_3d(mesh, candidates, [&](const Point3& c) { return in_box<3>(c.data(), s.min, s.max); });
          },
          [&](const CentroidSelection::Rect& s) {
            return in_2d(mesh, candidates, [&](const Point2& c) { return in_box<2>(c.data(), s.min, s.max); });
          },
          [&](const CentroidSelection::Sphere& s) {
            return in_3d(mesh, candidates, [&](const Point3& c) { return in_sphere(c.data(), s.center, s.r); });
          },
          [&](const CentroidSelection::Circle& s) {
            return in_2d(mesh, candidates, [&](const Point2& c) { return in_circle(c.data(), s.center, s.r); });
          },
      },
      selection.kind);
}

}  // namespace velkran::select::centroid
