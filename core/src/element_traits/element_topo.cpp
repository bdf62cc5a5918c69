/*
 * Turns element types into sub-entity rules and applies them. subentity_rule maps a type and
 * codimension to either a table of node-list positions or a polygon or polyhedron walk.
 * subentities then collects the rows that for_each_subentity yields into one connectivity.
 * polyhedron_faces packs a PHED node list into a flat node array with end offsets. from_phed_hex8
 * goes the other way: it rebuilds a HEX8 node order from a face connectivity and an EdgeFaces map
 * filled by the caller. Bad pairings come back as a message, while refused combinations and
 * too-short inputs stop through mesh::stop.
 */
#include "element_traits/element_topo.h"

#include <algorithm>
#include <array>

namespace velkran::element_traits {

namespace {

using Kind = SubentityRule::Kind;

constexpr std::uint8_t kSegVertices[] = {0, 1};
constexpr std::uint8_t kTriEdges[] = {0, 1, 1, 2, 2, 0};
constexpr std::uint8_t kTriVertices[] = {0, 1, 2};
constexpr std::uint8_t kTri6Edges[] = {0, 1, 3, 1, 2, 4, 2, 0, 5};
constexpr std::uint8_t kQuadEdges[] = {0, 1, 1, 2, 2, 3, 3, 0};
constexpr std::uint8_t kQuadVertices[] = {0, 1, 2, 3};
constexpr std::uint8_t kTetFaces[] = {0, 1, 3, 1, 2, 3, 2, 0, 3, 0, 2, 1};
constexpr std::uint8_t kTetEdges[] = {0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3};
constexpr std::uint8_t kTetVertices[] = {0, 1, 2, 3};
constexpr std::uint8_t kHexFaces[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 3, 0, 4, 7};
constexpr std::uint8_t kHexEdges[] = {0, 1, 0, 3, 0, 4, 1, 2, 1, 5, 2, 3, 2, 6, 3, 7, 4, 5, 4, 7, 5, 6, 6, 7};
constexpr std::uint8_t kHexVertices[] = {0, 1, 2, 3, 4, 5, 6, 7};

// Row count and largest position come from the table itself. For example, kQuadEdges has 8 entries
// at width 2, which gives 4 rows and max position 3, so for_each_subentity stops on a node list of
// fewer than 4 nodes.
template <std::size_t N>
SubentityRule table(ElementType sub, const std::uint8_t (&positions)[N], std::size_t width) {
  const std::size_t max = *std::max_element(positions, positions + N);
  return SubentityRule{Kind::Table, sub, positions, width, N / width, max};
}

[[noreturn]] void refuse(const char* message) { mesh::stop(message); }

}  // namespace

// Counts with a linear scan of every recorded pair; add does not merge duplicates, so an edge
// added twice for the same face counts twice.
std::size_t EdgeFaces::count(Edge e) const {
  return static_cast<std::size_t>(
      std::count_if(pairs_.begin(), pairs_.end(), [&](const auto& pair) { return pair.first == e; }));
}

void stop_index_out_of_range(std::size_t index, std::size_t len) {
  mesh::stop("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

SubentityRule subentity_rule(ElementType t, Dimension codim) {
  using D = Dimension;
  using E = ElementType;
  // refuse never returns, so each refused combination ends its case and no case falls through into
  // the next.
  switch (t) {
    case E::SEG2:
    case E::SEG3:
    case E::SEG4:
      // All three segment types share one table that reads only positions 0 and 1, so the further
      // nodes of a SEG3 or SEG4 are never vertices.
      if (codim == D::D1) return table(E::VERTEX, kSegVertices, 1);
      refuse("It is not possible to ask for codim different from D1 on SEG");
    case E::TRI3:
      if (codim == D::D1) return table(E::SEG2, kTriEdges, 2);
      if (codim == D::D2) return table(E::VERTEX, kTriVertices, 1);
      refuse("It is not possible to ask for codim diff from D1 and D2 on TRI3");
    case E::TRI6:
    case E::TRI7:
      // TRI6 and TRI7 edges are three-node SEG3 rows; the table reads positions up to 5, so a
      // TRI7's seventh node lies on no edge.
      if (codim == D::D1) return table(E::SEG3, kTri6Edges, 3);
      if (codim == D::D2) return table(E::VERTEX, kTriVertices, 1);
      refuse("It is not possible to ask for codim diff from D1 and D2 on TRI3");
    case E::QUAD4:
      if (codim == D::D1) return table(E::SEG2, kQuadEdges, 2);
      if (codim == D::D2) return table(E::VERTEX, kQuadVertices, 1);
      refuse("It is not possible to ask for codim diff from D1 and D2 on QUAD");
    case E::PGON:
      // Polygon and polyhedron rules carry no table: positions stays null and width, rows and
      // max_position stay 0, because the node count decides the rows.
      if (codim == D::D1) return SubentityRule{Kind::PolygonEdges, E::SEG2};
      if (codim == D::D2) return SubentityRule{Kind::PolygonVertices, E::VERTEX};
      refuse("It is not possible to ask for codim diff from D1 or D2 on PGON");
    case E::TET4:
      if (codim == D::D1) return table(E::TRI3, kTetFaces, 3);
      if (codim == D::D2) return table(E::SEG2, kTetEdges, 2);
      if (codim == D::D3) return table(E::VERTEX, kTetVertices, 1);
      refuse("It is not possible to ask for codim diff from D1, D2 or D3 on TET");
    case E::HEX8:
      if (codim == D::D1) return table(E::QUAD4, kHexFaces, 4);
      if (codim == D::D2) return table(E::SEG2, kHexEdges, 2);
      if (codim == D::D3) return table(E::VERTEX, kHexVertices, 1);
      refuse("It is not possible to ask for codim diff from D1, D2 or D3 on HEX");
    case E::PHED:
      if (codim == D::D1) return SubentityRule{Kind::PolyhedronFaces, E::PGON};
      refuse("not yet implemented");
    default:
      refuse("not yet implemented");
  }
}

SubEntities subentities(ElementType t, std::span<const std::uint64_t> nodes, Dimension codim) {
  const SubentityRule rule = subentity_rule(t, codim);
  // PHED faces differ in length, so they go into a poly connectivity rather than a rectangular
  // array.
  if (rule.kind == Kind::PolyhedronFaces) {
    return {rule.sub_type, mesh::ConnectivityBase(polyhedron_faces(nodes))};
  }
  mesh::ArrayBuffer<std::uint64_t> data;
  std::size_t rows = 0, width = 0;
  for_each_subentity(t, nodes, codim, [&](ElementType, std::span<const std::uint64_t> row) {
    data.insert(data.end(), row.begin(), row.end());
    // Every row of one rule has the same length, so the last row's size is the width.
    width = row.size();
    ++rows;
  });
  // With no rows the width must still match the rule. A polygon {7, 7, 7} makes no edge and gives
  // a 0×2 array; an empty polygon's vertices give a 0×1 one.
  if (rows == 0) width = rule.kind == Kind::Table ? rule.width : rule.kind == Kind::PolygonEdges ? 2 : 1;
  return {rule.sub_type, mesh::ConnectivityBase(mesh::ArrayU64(mesh::Shape{rows, width}, std::move(data)))};
}

mesh::IndirectIndex polyhedron_faces(std::span<const std::uint64_t> nodes) {
  mesh::ArrayBuffer<std::uint64_t> data, offsets;
  data.reserve(nodes.size());
  mesh::for_each_polyhedron_face(nodes, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
    data.insert(data.end(), face.begin(), face.end());
    // Each offset is where a face ends in data, so face i spans from the previous offset (or 0) up
    // to offsets[i].
    offsets.push_back(data.size());
  });
  return mesh::IndirectIndex(mesh::ArrayU64::from_vec(std::move(data)), mesh::ArrayU64::from_vec(std::move(offsets)));
}

std::variant<std::pair<ElementType, std::vector<std::uint64_t>>, std::string> from_phed_hex8(
    const mesh::ConnectivityBase& faces, const EdgeFaces& edge_faces) {
  const std::size_t nfaces = faces.len();
  // Inputs without a first face of at least four nodes stop like an out-of-range index; only
  // failures of the face pairing come back as a message.
  if (nfaces == 0) stop_index_out_of_range(0, 0);
  const auto bottom_face = faces.index(0);
  if (bottom_face.size() < 4) stop_index_out_of_range(3, bottom_face.size());
  const std::array<std::uint64_t, 4> bottom = {bottom_face[0], bottom_face[1], bottom_face[2], bottom_face[3]};
  const auto is_bottom = [&](std::uint64_t n) { return std::find(bottom.begin(), bottom.end(), n) != bottom.end(); };

  // 0 means not found, which is unambiguous because the search starts at face 1. The first face
  // sharing no node with the bottom is taken as the top.
  std::size_t opposite = 0;
  for (std::size_t f = 1; f < nfaces && opposite == 0; ++f) {
    const auto face = faces.index(f);
    if (std::none_of(face.begin(), face.end(), is_bottom)) opposite = f;
  }
  if (opposite == 0) return std::string("Could not find opposite face for HEX8 reconstruction");

  // The top node of each bottom node, by the bottom node's first position; the first side face
  // that names one decides it.
  std::array<std::uint64_t, 4> top_of{};
  std::array<bool, 4> has_top{};
  const auto position = [&](std::uint64_t n) {
    return static_cast<std::size_t>(std::find(bottom.begin(), bottom.end(), n) - bottom.begin());
  };
  const auto record_top = [&](std::span<const std::uint64_t> side, std::uint64_t p) {
    const std::size_t n = side.size();
    const std::size_t k = static_cast<std::size_t>(std::find(side.begin(), side.end(), p) - side.begin());
    if (k == n) return;  // the edge map named a face that does not hold p
    const std::uint64_t prev = side[(k + n - 1) % n];
    const std::uint64_t next = side[(k + 1) % n];
    const std::size_t at = position(p);
    if (has_top[at]) return;
    // Around a side face, one neighbour of a bottom node is the other bottom node and the other
    // neighbour is its top node. In a side {p, q, q', p'}, p has prev p' and next q, so p' is
    // recorded.
    top_of[at] = is_bottom(prev) ? next : prev;
    has_top[at] = true;
  };
  // Each bottom edge (p, q) needs a side face other than the bottom and the top, and both ends
  // take their top from it. A node already given a top by the previous edge's side face keeps that
  // one.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t p = bottom[i], q = bottom[(i + 1) % 4];
    std::size_t side = 0;
    edge_faces.any_face(EdgeFaces::edge(p, q), [&](std::size_t f) {
      // Skipping face 0 here also keeps 0 free as the not-found mark checked below.
      if (f == 0 || f == opposite) return false;
      side = f;
      return true;
    });
    if (side == 0) {
      return "Could not find side face for edge [" + std::to_string(p) + "," + std::to_string(q) +
             "] in HEX8 reconstruction";
    }
    const auto side_nodes = faces.index(side);
    record_top(side_nodes, p);
    record_top(side_nodes, q);
  }
  // Bottom nodes come first in face 0's order, followed by the top of each in that same order.
  std::vector<std::uint64_t> hex(bottom.begin(), bottom.end());
  for (auto b : bottom) {
    const std::size_t at = position(b);
    if (!has_top[at]) return "Missing top mapping for node " + std::to_string(b);
    hex.push_back(top_of[at]);
  }
  return std::make_pair(ElementType::HEX8, std::move(hex));
}

}  // namespace velkran::element_traits
