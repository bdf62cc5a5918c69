// Joining holes to the ring around them, so that one walk bounds a region with holes.
//
//   bridge_holes(points, outer, holes) -> one walk, or none
//
// In: the points; the outer ring (indices into `points`, counter-clockwise) and the holes (each
// a ring of indices running clockwise), every hole strictly inside the outer ring and apart from
// it and from the other holes. Out: the outer ring with every hole spliced in at a bridge, an
// edge walked there and back between a vertex m of the ring so far and a vertex h of the hole:
// ..., m, h, (the hole once round), h, m, ... The walk bounds the outer region less the holes,
// and its bridges cross nothing. None when no bridge can be found (the holes do not lie as
// stated).
//
// Holes are joined from the left: each from its leftmost vertex h, to the vertex that sees h
// across the region nearest the direction of a ray cast from h to the left (the end of the first
// edge the ray meets, or a vertex of the ring inside the triangle that end makes with h and the
// hit point). A hole joined earlier is part of the ring for the holes after it. Orientations are
// exact (orient2d); only the ray's hit abscissa is rounded, and the triangle test makes up for
// it. A grid of cells over the points lists the walk's edges and nodes where they lie, and grows
// with the walk: a ray looks along its own row of cells only as far as its first hit, a triangle
// only at its own cells. A cell that many points crowd into holds a grid of its own over them, so
// holes packed into a corner of a wide ring are as finely placed as holes spread over it, and
// holes cost about in proportion to their nodes, not to their nodes times the ring's, wherever
// they lie.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

std::optional<std::vector<std::uint32_t>> bridge_holes(std::span<const Point2> points,
                                                       std::span<const std::uint32_t> outer,
                                                       const std::vector<std::vector<std::uint32_t>>& holes);

}  // namespace velkran::geometry
