// Geometry of one element: the points of its nodes, its polygon or polyhedron, its measure and
// its centroid, read from the element's node list and the mesh coordinates. These are the
// element's geometric methods written as free functions of `mesh::Element` (coords2(e) is the
// element's coords2).
//
// Every point read checks, in this order: the position against the node list (index out of
// range), the node number against the coordinate rows (node out of range) and the coordinate
// column count against the width of the access (1, 2 or 3). Nothing is cached or written; all
// functions may run concurrently.
//
// Measures and centroids exist for VERTEX, SEG2, TRI3, QUAD4, TET4, HEX8 and, in the space that
// suits them, PGON and PHED; any other type stops with
// "not implemented: <operation> is not implemented for element type <TYPE>". Plain formulas are
// evaluated in a fixed order, so results are bit-exact across runs, platforms and thread counts.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/polygon.h"
#include "geometry/polyhedron.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"

namespace velkran::element_traits {

using geometry::Point2;
using geometry::Point3;

// Stops unless the coordinates have exactly `width` columns, reporting both counts.
void require_coordinate_width(const mesh::Coords& coords, std::size_t width);

// --- point access ---------------------------------------------------------------------------------
// The x coordinate of every node-list entry; the coordinates must have one column.
std::vector<double> coords1(const mesh::Element& e);
// The point of every node-list entry, in order; the coordinates must have two columns. No entry
// is skipped (a PHED separator stops as an out-of-range node).
std::vector<Point2> coords2(const mesh::Element& e);
// The point of every node-list entry that is not a PHED face separator, in order, repeats kept;
// the coordinates must have three columns.
std::vector<Point3> coords3(const mesh::Element& e);
// The point of the entry at `position` of the node list, with the checks of coords2; for callers
// that walk an element's points without building a list.
Point2 node_point2(const mesh::Element& e, std::size_t position);
// The point of the entry at `position`, with the checks of coords3 (a separator there stops).
Point3 node_point3(const mesh::Element& e, std::size_t position);

// --- conversions ------------------------------------------------------------------------------------
// The polygon of all points of coords2 (mid-side nodes included, no closing vertex).
geometry::Polygon to_polygon2(const mesh::Element& e);
// The polygon along the element's boundary: the quadratic TRI6, TRI7, QUAD8 and QUAD9 walk corner,
// mid-side, corner, ... (their stored order, corners first, would cross itself) and leave a centre
// node out; every other type gives the polygon of to_polygon2.
geometry::Polygon boundary_polygon2(const mesh::Element& e);
// The positions of that walk in the node list of a cell of `type`: corner, mid-side, corner, ...
// for TRI6, TRI7, QUAD8 and QUAD9; empty for every other type, whose walk is its nodes in order.
std::span<const std::size_t> boundary_walk(mesh::ElementType type);
// The points of coords3 and the faces of the element's codimension-1 sub-entities, each face node
// replaced by the position of its first occurrence among the separator-free node-list entries.
geometry::Polyhedron to_polyhedron(const mesh::Element& e);

// --- measures ---------------------------------------------------------------------------------------
// Length in one-dimensional space: VERTEX 0, SEG2 |x0 - x1|.
double measure1(const mesh::Element& e);
// Areas and volumes are computed on the differences of the node points to the first one (or, for
// HEX8, between its nodes), so they keep the rounding of the cell's own size wherever the cell
// lies and whatever its unit.
//
// Length or area in two-dimensional space, never negative: VERTEX, SEG2, TRI3, QUAD4 and PGON
// (the shoelace sum).
double measure2(const mesh::Element& e);
// Length, area or volume in three-dimensional space: VERTEX, SEG2, TRI3 and QUAD4 (half the norm
// of the vector area), TET4 and HEX8 (signed: positive for the positive node order), PHED (the
// polyhedron volume, never negative).
double measure3(const mesh::Element& e);

// --- centroids: the plain mean of the node points, not the centre of mass --------------------------
// VERTEX, SEG2, TRI3, QUAD4, PGON (an empty PGON gives not-a-number).
Point2 centroid2(const mesh::Element& e);
// VERTEX, SEG2, TRI3, QUAD4, TET4, HEX8, PHED (every face entry counts, so a node weighs as many
// times as it has faces).
Point3 centroid3(const mesh::Element& e);

}  // namespace velkran::element_traits
