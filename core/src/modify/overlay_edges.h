// The second stage of the overlay: the edges of the first mesh intersected with the edges of the
// (merged) second mesh.
//
//   compute_overlay(edges1, edges2, index2)  -> (overlay coordinates as a mesh without blocks,
//                                                edge split map)
//   to_sorted_intersections(splits, coords)   orders every list of the map along its edge
//
// edges1 and edges2 are the edge meshes of both meshes in one node numbering (edges2 over the
// merged coordinates, which begin with edges1's), index2 the spatial index over edges2. Every
// edge of edges1 is tested against the edges of edges2 whose boxes meet its box
// (geometry::intersect_segments, each end with the shortest edge at its node in either mesh, so
// that a node lies on a segment or not alike for every edge holding it). An end node lying on
// the other edge is recorded as that node; a crossing away from every end creates a new node,
// numbered after the merged nodes in order of creation (two pairs of edges crossing at the same
// place create two nodes); a collinear overlap is recorded by its two end nodes.
//
// The split map lists, for every edge of either mesh that crosses, touches or overlaps an edge
// of the other, the node ids along it from its smaller end id to its larger, every recorded node
// in between ordered by position, consecutive repeats removed. Edges of quadratic cells (SEG3)
// are not handled: one that meets a candidate stops. The edges are tested over the pool, in chunks
// joined in order, so records and new node numbers are those of a walk edge after edge.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "element_traits/edge_split_map.h"
#include "mesh/umesh.h"
#include "tools/spatial_index.h"

namespace velkran::modify {

using element_traits::EdgeSplitMap;

// The node ids of one intersection: the common point (Single), or the two ends of a collinear
// overlap in the order met walking along the first mesh's edge (Pair).
struct IntersectionIds {
  std::array<std::uint64_t, 2> ids{};
  std::uint8_t count = 1;

  static IntersectionIds single(std::uint64_t a) { return {{a, a}, 1}; }
  static IntersectionIds pair(std::uint64_t a, std::uint64_t b) { return {{a, b}, 2}; }
  std::span<const std::uint64_t> nodes() const { return {ids.data(), count}; }
  bool operator==(const IntersectionIds&) const = default;
};

inline constexpr const char* kSeg3IntersectionMessage = "not yet implemented: Intersection with SEG3 is not yet implemented";

std::pair<mesh::UMeshBase, EdgeSplitMap> compute_overlay(const mesh::UMeshBase& edges1, const mesh::UMeshBase& edges2,
                                                         const tools::SpatialIndex2& index2);

// Orders each list by the position of its nodes along the edge (dot product with the edge
// vector from the key's first node), stably, then closes it with the key's second node and
// drops consecutive repeats.
void to_sorted_intersections(EdgeSplitMap& splits, const mesh::Coords& coords);

}  // namespace velkran::modify
