// Ear clipping of a planar polygon given by its points in the plane: the triangles that cover it,
// as triples of vertex numbers (positions in the input) in the polygon's own orientation. Serves
// the polyhedron volume (faces projected on their dominant plane).
//
// S is the orientation to treat as convex: +1 for a counter-clockwise polygon, -1 for a clockwise
// one. A corner turning against S is reflex and never cut; any other corner is an ear unless a
// vertex of the remaining polygon touches its triangle: lies inside it or on one of its sides
// (for collinear corners: on the segment they span). (Through a vertex on a side, the cut would
// leave the polygon and the triangle cover part of its outside.) A vertex at the same point as
// one of the three corners blocks the ear only where the polygon's boundary at that vertex enters
// the ear: where the way to its nearest neighbour at another point, before or after it, runs
// strictly inside the triangle's angle at that corner (a flat triangle has no inside to enter).
// So where the boundary passes a point twice (a polygon touching itself, a keyhole's bridge walked
// both ways) no ear reaches across the other pass, and repeated points block no ear of their own.
// When no clean ear is left (degenerate or self-overlapping polygons), the first corner that is
// not reflex is cut anyway, and when every corner is reflex, the first corner. So a polygon of
// n >= 3 points always gives n - 2 triangles, and as every cut splits the boundary in two, their
// signed areas (their signed indicator functions) always add up to the polygon's, even where some
// triangles must turn the other way. The reflex test is a plain floating-point cross product
// (not-a-number turns count as convex); the touch test uses the exact orientation predicate, so
// that a vertex exactly on a side is always seen, whatever the coordinates.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace velkran::geometry {

// Appends the triangles of the polygon `points` (at least three) to `triangles`. `work` is
// scratch space (its content on entry does not matter).
void ear_clip(std::span<const Point2> points, double S, std::vector<std::array<std::size_t, 3>>& triangles,
              std::vector<std::size_t>& work);

}  // namespace velkran::geometry
