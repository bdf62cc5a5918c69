// The links of the neighbour graph of a mesh, in flat arrays built over the pool: what the
// neighbour graph and the connected components are made of.
//
// Nodes are the units of the walk (0, 1, ...: the elements of dimension `src` in mesh order). Each sub-entity key lists its elements in visiting order (repeats kept); the keys are
// taken in order of first appearance and, for each, every pair of positions (i, j), i before j,
// in its list, in lexicographic order: the edge candidates, in the order a sequential walk adds
// them. Two nodes are linked when a candidate pairs them; a node's links come in the order of
// their first candidate, which is the order in which a sequential graph first added its edges,
// and a link's weight is the key of its last candidate. A candidate pairing an element with
// itself links it to itself, once.
//
// Every occurrence of a key learns from the key's group (found partition by partition) the key's
// order and the other elements listing it; every node then sorts the candidates of its own
// occurrences. No step depends on the pool size.
#pragma once

#include <vector>

#include "mesh/umesh.h"
#include "tools/parallel_arrays.h"
#include "tools/subentity_walk.h"

namespace velkran::tools {

struct NeighbourLinks {
  // Node u's neighbours are neighbour[start[u] .. start[u + 1]), in link order.
  std::vector<std::uint64_t> start;
  ScratchVector<std::uint64_t> neighbour;
  // With weights only: for each link, the position in the walk of a sub-entity whose key is the
  // link's weight.
  ScratchVector<std::uint64_t> weight_at;
};

NeighbourLinks neighbour_links(const SubentityWalk& walk, bool weights);

}  // namespace velkran::tools
