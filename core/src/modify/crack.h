// Cracking: opening a mesh along a cut made of faces of its cells.
//
//   crack(mesh, cut) -> the mesh with the two sides of the cut on separate nodes
//
// The cut is a second mesh whose elements are faces (codimension 1) of the mesh's cells, written
// with the mesh's own node numbers; its coordinates are never read. Around every node of the cut,
// the elements holding that node are grouped by face adjacency that does not cross the cut: the
// first group keeps the node, every further group gets a fresh copy of it (same coordinates),
// appended after the existing nodes. Cells still joined around a node, as around the tip of a
// cut that ends inside the mesh, keep sharing it.
//
// A lower-dimensional element (a border segment, a point) moves with the first cell, in element
// order, that holds all its nodes, so it stays an edge or vertex of that cell; one that no cell
// holds forms a group of its own.
//
// Groups around a node are ordered by their first cell in element order (groups without a cell
// last), so the first cell keeps its node. New node numbers run consecutively from the old node
// count, by ascending cut node, then group order. Element counts and order, fields, families and
// groups are untouched; only node numbers inside connectivity rows change, and the blocks whose
// rows change are copied first when shared.
//
// Stops with "cut elements should be found in mesh descending_mesh." when a cut element is no
// face of the cells around the cut (including a cut element of another dimension than the faces),
// and as the topology tools do when the elements holding cut nodes have no faces (a mesh without
// elements there, or only points).
//
// find_equals(a, b): for every element of b, blocks in element-type order and rows in order, the
// element of a with the same node set (compared sorted, so node order and orientation do not
// matter), or nothing. Only the elements of a whose dimension occurs among b's blocks are
// candidates; of several with one node set, the first in element order answers. The candidate
// keys are built on the pool.
#pragma once

#include <optional>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/umesh.h"

namespace velkran::modify {

inline constexpr const char* kCutNotFound = "cut elements should be found in mesh descending_mesh.";

mesh::UMeshBase crack(mesh::UMeshBase mesh, const mesh::UMeshView& cut);

std::vector<std::optional<mesh::ElementId>> find_equals(const mesh::UMeshView& a, const mesh::UMeshView& b);

}  // namespace velkran::modify
