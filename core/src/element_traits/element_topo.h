// Sub-entities of an element: its faces, edges or vertices as node lists in a fixed order.
// The order of the rows and of the nodes in each row is a contract: it decides the node order of
// every derived edge and face and the orientation of derived faces (for a TET4 or HEX8 of
// positive volume, every face listed at codimension 1 has its Newell normal pointing outwards).
//
// codim is relative to the element: D1 gives the faces of a cell, the edges of a face and the
// end vertices of a segment; D2 two dimensions lower; D3 three.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "element_traits/sorted_vec_key.h"
#include "mesh/connectivity.h"
#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/polyhedron_row.h"

namespace velkran::element_traits {

using mesh::Dimension;
using mesh::ElementType;

// The sub-entities of one element: their type and one connectivity row per sub-entity (regular,
// or poly for the faces of a PHED), holding the element's own node numbers.
struct SubEntities {
  ElementType type;
  mesh::ConnectivityBase connectivity;
};

// How the sub-entities of (type, codim) are read off the node list.
struct SubentityRule {
  enum class Kind { Table, PolygonEdges, PolygonVertices, PolyhedronFaces } kind;
  ElementType sub_type;
  const std::uint8_t* positions = nullptr;  // Table: rows of `width` positions
  std::size_t width = 0;
  std::size_t rows = 0;
  std::size_t max_position = 0;  // Table: the node list must be longer than this
};

// The rule for an element type and codimension; stops with the fixed message of a refused
// combination.
SubentityRule subentity_rule(ElementType t, Dimension codim);

// Calls f(sub_type, nodes) for every sub-entity in order, without allocating. A node list shorter
// than the table needs, or an empty polygon asked for its edges, stops. The edges of a polygon
// join each node to the next, the last to the first, except where both are the same node: a node
// repeated in a row (or a ring closed by its first node) makes no edge of zero length.
template <class F>
void for_each_subentity(ElementType t, std::span<const std::uint64_t> nodes, Dimension codim, F&& f);
// The same with the rule looked up once by the caller, for loops over the elements of one block.
template <class F>
void for_each_subentity(const SubentityRule& rule, std::span<const std::uint64_t> nodes, F&& f);

// f(a, b) for every edge of a polygon's node list, in order: each node and the next, the last and
// the first, except where both are the same node. The one rule for the edges of polygons and of
// polyhedron faces.
template <class F>
void for_each_polygon_edge(std::span<const std::uint64_t> nodes, F&& f) {
  const std::size_t k = nodes.size();
  for (std::size_t i = 0; i < k; ++i) {
    const std::uint64_t a = nodes[i], b = nodes[i + 1 == k ? 0 : i + 1];
    if (a != b) f(a, b);
  }
}

// The number of edges of a polygon (see for_each_polygon_edge).
inline std::size_t polygon_edge_count(std::span<const std::uint64_t> nodes) {
  std::size_t count = 0;
  for_each_polygon_edge(nodes, [&](std::uint64_t, std::uint64_t) { ++count; });
  return count;
}

SubEntities subentities(ElementType t, std::span<const std::uint64_t> nodes, Dimension codim);
inline SubEntities subentities(const mesh::Element& e, Dimension codim) {
  return subentities(e.type, e.nodes, codim);
}

// The faces of a PHED node list: the non-empty pieces between separators, in order.
mesh::IndirectIndex polyhedron_faces(std::span<const std::uint64_t> nodes);

// Which faces of one polyhedron hold each of its edges (an edge is its two node numbers, in
// either order). A polyhedron has a handful of edges, so the pairs are kept in one flat list
// searched from the front: no allocation per edge, and clear() keeps the room for the next one.
class EdgeFaces {
 public:
  using Edge = std::pair<std::uint64_t, std::uint64_t>;  // (smaller node, larger node)
  static Edge edge(std::uint64_t a, std::uint64_t b) { return {std::min(a, b), std::max(a, b)}; }

  // Records that face `face` holds the edge.
  void add(Edge e, std::size_t face) { pairs_.push_back({e, face}); }
  // How many faces hold the edge.
  std::size_t count(Edge e) const;
  // f(face) for every face holding the edge, in the order they were added; stops early when f
  // returns true, and then returns true.
  template <class F>
  bool any_face(Edge e, F&& f) const {
    for (const auto& [k, face] : pairs_) {
      if (k == e && f(face)) return true;
    }
    return false;
  }
  void clear() { pairs_.clear(); }

 private:
  std::vector<std::pair<Edge, std::size_t>> pairs_;
};

// Rebuilds a HEX8 node order from the faces of a polyhedron with six quadrilateral faces: face 0
// is the bottom, the opposite face the top, the side faces pair each bottom node with its top
// node. Returns (HEX8, nodes) or a failure message.
std::variant<std::pair<ElementType, std::vector<std::uint64_t>>, std::string> from_phed_hex8(
    const mesh::ConnectivityBase& faces, const EdgeFaces& edge_faces);

[[noreturn]] void stop_index_out_of_range(std::size_t index, std::size_t len);

template <class F>
void for_each_subentity(ElementType t, std::span<const std::uint64_t> nodes, Dimension codim, F&& f) {
  for_each_subentity(subentity_rule(t, codim), nodes, f);
}

template <class F>
void for_each_subentity(const SubentityRule& rule, std::span<const std::uint64_t> nodes, F&& f) {
  switch (rule.kind) {
    case SubentityRule::Kind::Table: {
      if (nodes.size() <= rule.max_position) stop_index_out_of_range(rule.max_position, nodes.size());
      std::uint64_t row[8];
      for (std::size_t r = 0; r < rule.rows; ++r) {
        for (std::size_t k = 0; k < rule.width; ++k) row[k] = nodes[rule.positions[r * rule.width + k]];
        f(rule.sub_type, std::span<const std::uint64_t>(row, rule.width));
      }
      return;
    }
    case SubentityRule::Kind::PolygonEdges: {
      if (nodes.empty()) stop_index_out_of_range(0, 0);
      for_each_polygon_edge(nodes, [&](std::uint64_t a, std::uint64_t b) {
        const std::uint64_t edge[2] = {a, b};
        f(rule.sub_type, std::span<const std::uint64_t>(edge, 2));
      });
      return;
    }
    case SubentityRule::Kind::PolygonVertices:
      for (std::size_t i = 0; i < nodes.size(); ++i) f(rule.sub_type, nodes.subspan(i, 1));
      return;
    case SubentityRule::Kind::PolyhedronFaces:
      mesh::for_each_polyhedron_face(nodes, mesh::EmptyFaces::skip,
                                     [&](std::span<const std::uint64_t> face) { f(rule.sub_type, face); });
      return;
  }
}

}  // namespace velkran::element_traits
