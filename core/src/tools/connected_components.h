// Connected components of the neighbour graph, each extracted as a mesh of its own.
//
// component_search lists the components of a graph: in descending order of their smallest node
// (smallest in node order, which for a graph built from a mesh is element-type order, then
// index), each starting with that node and going on in depth-first pre-order from it, the most
// recently pushed neighbour explored first: what the two-pass search (a post-order over the nodes,
// then a search over the finishing order reversed) gives. On an undirected graph the first pass
// only decides where each component's search starts, so the search runs once, from every
// component's smallest node, with an explicit stack: the depth of a mesh never reaches the call
// stack.
//
// compute_connected_components links the elements as compute_neighbours_graph does (over the
// pool, without the graph's own tables), searches them and extracts every component from the
// parent with UMeshBase::extract: ids grouped by element type, each type's indices in component
// order; the meshes share the parent's coordinates, carry families 0 and no groups, and carry
// their field rows only when `with_fields` is true. The extractions run in parallel, one task per
// component; the result keeps component order and is the same for every pool size. Elements of
// other dimensions belong to no component; a mesh without elements of dimension `src` gives no
// component.
#pragma once

#include <optional>
#include <vector>

#include "mesh/umesh.h"
#include "tools/neighbour_graph.h"

namespace velkran::tools {

std::vector<std::vector<mesh::ElementId>> component_search(const NeighbourGraph& graph);

std::vector<mesh::UMeshBase> compute_connected_components(const mesh::UMeshView& mesh,
                                                          std::optional<mesh::Dimension> src,
                                                          std::optional<mesh::Dimension> link, bool with_fields);

}  // namespace velkran::tools
