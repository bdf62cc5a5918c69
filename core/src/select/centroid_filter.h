// Centroid filters: the candidates whose centroid lies in a region. BBox and Sphere test the
// three-dimensional centroid, Rect and Circle the two-dimensional one, with the point tests of
// the node filters. The centroid is the element geometry's plain mean of the nodes, computed
// afresh for every candidate; every candidate has one computed, so the element geometry's stops
// reach every candidate: a type without a centroid rule ("not implemented: centroid2 is not
// implemented for element type TRI6") and coordinates of the wrong width.
#pragma once

#include "mesh/umesh.h"
#include "select/element_ids_set.h"
#include "select/selection.h"

namespace velkran::select::centroid {

ElementIdsSet filter(const CentroidSelection& selection, const mesh::UMeshView& mesh, const ElementIdsSet& candidates);

}  // namespace velkran::select::centroid
