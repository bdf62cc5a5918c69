// Conservative P0 transfer: the weight between a target cell and a source cell is the measure of
// their overlap (an area in 2-D, a volume in 3-D), and each row's target measure is the target
// cell's own measure. Applied to densities (intensive), a row gives the overlap-weighted mean of
// the source values; applied as amounts per unit measure (extensive), the integral over the
// target cell, so totals are preserved wherever the two meshes cover each other.
//
// Both meshes must be full-dimensional (cells of the space dimension, 2 or 3). Source cells are
// numbered over the source blocks of the space dimension, in element-type order; every target
// block of the space dimension gets rows, one per cell, a block without cells included.
//
// Which cell of a pair is clipped, and in whose frame, is decided once for 2-D and 3-D
// (geometry::meeting, geometry/frame.h): a cell much smaller than its partner is clipped in its own
// frame, where its coordinates are exact differences of its own size, so it keeps the rounding of
// its own size, and only the larger cell's edges or planes carry the rounding of their distance.
// Every cell is taken relative to one of its points, so a cell far from the origin (projected
// coordinates, say) loses nothing either. Cells of like size (within a factor of four) meet the
// cheaper way round in 2-D, and in 3-D the same way whichever is the target, so that a slab of
// overlap at the faces' coincidence gets an entry either way or none.
// 2-D: cells are polygons along their boundary (quadratic cells walk corner, mid-side, corner,
// ...), turned counter-clockwise; the clipped polygon is clipped by the other's edges when that
// one is convex, and weighed by its winding number slab by slab otherwise (a polygon that turns
// back on itself, a slit, is not convex; geometry/polygon_clip.h). A cell of many nodes has its
// edges indexed, and each pair reads only those near the smaller cell, so a large cell among many
// small ones costs each pair about what a small one does. Cells of like size meet in the target's
// frame, the source clipped, so that the target's window serves every candidate; a source of many
// nodes is prepared once, for the first pair that meets it, and kept for every later one.
// Each clip edge is carried into the pair's frame once, by one anchor (geometry/polygon_clip.h):
// an edge two windows share puts every point on exactly opposite sides in both, so the parts of a
// cell split between its neighbours add up to it; an edge whose ends both lie far from a much
// smaller cell is carried in twice the precision of doubles where it cuts that cell, so that they
// add up over a node of its other neighbours on that edge (a hanging node) as well.
// 3-D: a cell is the volume its faces bound, each face split into the fan of triangles from its
// smallest node number (element_traits/fan_surface.h), so that two cells sharing a face, warped
// or not, see one surface there. The weight is the exact volume of the intersection of two such
// cells, whatever their shape. A cell that is convex with planar faces is kept as its polyhedron;
// the smaller of two such cells is cut, as a closed surface, plane by plane by the larger one's face
// planes (geometry/polyhedron_clip.h), so the piece stays closed however nearly faces coincide.
// A face's plane is carried by an anchor point (its node nearest the cell it cuts, in twice the
// precision where even that is far), and a face two cells share gives both the same plane turned
// over, in every frame. Any other cell overlaps through the signed tetrahedra of its
// fan surface (geometry/polyhedron_overlap.h), and its target measure is the volume that surface
// bounds (which for a warped cell can differ from its measure3). Cells whose faces point inwards
// count as their outward twins. A cell whose faces do not close, or that crosses itself, bounds no
// well-defined volume: its overlaps are undefined.
//
// Source cells are looked up by the target cell's box padded by a fraction of its widest side.
// Overlaps at or below 1e-15 (2-D) or 1e-16 (3-D) of the smaller cell's measure are rounding noise
// and are dropped (geometry/frame.h names both bounds and says why they differ); a target of zero
// (or undefined) measure gets an empty row. No bound depends on the unit or on where the mesh lies.
#pragma once

#include <utility>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "tools/transfer/operator.h"

namespace velkran::tools::transfer::conservative_p0 {

// The operator of the method ConservativeP0. Stops on the dimension checks (label
// "Conservative P0"), on a source or target that is not full-dimensional, on cells with a node that
// is not finite or, in 2-D, that cross themselves (check_cells, tools/transfer/cell_checks.h), and
// on cells whose polygon or polyhedron cannot be built.
TransferOperator prepare(const mesh::UMeshView& source, const mesh::UMeshView& target);

using Rows = std::vector<std::pair<mesh::ElementType, RowSparse>>;

// The rows of every TRI3..PGON target block, in element-type order (coordinates with 2 columns).
Rows build_overlap_2d(const mesh::UMeshView& source, const mesh::UMeshView& target, const SourceNumbering& numbering);
// The rows of every TET4..PHED target block, in element-type order (coordinates with 3 columns).
// Each candidate source cell is built (its polyhedron or its tetrahedra) once per call.
Rows build_overlap_3d(const mesh::UMeshView& source, const mesh::UMeshView& target, const SourceNumbering& numbering);

}  // namespace velkran::tools::transfer::conservative_p0
