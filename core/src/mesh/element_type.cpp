/*
 * Maps each element type to its name, dimension and fixed node count through one table indexed by
 * the enum value, and provides the dimension conversions and subtraction plus debug and list
 * printing.
 */
#include "mesh/element_type.h"

#include "mesh/stop.h"

namespace velkran::mesh {

namespace {

struct TypeInfo {
  std::string_view name;
  Dimension dim;
  std::size_t nodes;  // 0 for the poly types
};

// Indexed by the ElementType value, so the entries must follow the enum order exactly; a node
// count of 0 marks the poly types for num_nodes.
constexpr std::array<TypeInfo, 17> kTypeInfo = {{
    {"VERTEX", Dimension::D0, 1}, {"SEG2", Dimension::D1, 2},   {"SEG3", Dimension::D1, 3},
    {"SEG4", Dimension::D1, 4},   {"SPLINE", Dimension::D1, 0}, {"TRI3", Dimension::D2, 3},
    {"TRI6", Dimension::D2, 6},   {"TRI7", Dimension::D2, 7},   {"QUAD4", Dimension::D2, 4},
    {"QUAD8", Dimension::D2, 8},  {"QUAD9", Dimension::D2, 9},  {"PGON", Dimension::D2, 0},
    {"TET4", Dimension::D3, 4},   {"TET10", Dimension::D3, 10}, {"HEX8", Dimension::D3, 8},
    {"HEX21", Dimension::D3, 21}, {"PHED", Dimension::D3, 0},
}};

const TypeInfo& info(ElementType t) { return kTypeInfo[static_cast<std::size_t>(t)]; }

}  // namespace

std::string_view name(ElementType t) { return info(t).name; }

// Linear scan over the seventeen types; an unknown name, or one differing only in case, gives
// nullopt.
std::optional<ElementType> element_type_from_name(std::string_view text) {
  for (auto t : kAllElementTypes) {
    if (info(t).name == text) return t;
  }
  return std::nullopt;
}

Dimension dimension(ElementType t) { return info(t).dim; }

std::optional<std::size_t> num_nodes(ElementType t) {
  const auto n = info(t).nodes;
  // The table's 0 becomes "no fixed count", which every appender uses to tell poly types apart.
  if (n == 0) return std::nullopt;
  return n;
}

void wrong_node_count(ElementType t) {
  stop("Connectivity length does not match the number of nodes for element type " + std::string(name(t)));
}

bool is_poly(ElementType t) {
  // The same three types whose table node count is 0.
  return t == ElementType::SPLINE || t == ElementType::PGON || t == ElementType::PHED;
}

std::optional<Dimension> dimension_try_from(std::uint64_t i) {
  // Only 0..3 map onto D0..D3, in enum order.
  if (i > 3) return std::nullopt;
  return static_cast<Dimension>(i);
}

Dimension dimension_from(std::uint64_t i) {
  const auto d = dimension_try_from(i);
  if (!d) stop(std::string(kDimensionError));
  return *d;
}

std::string_view name(Dimension d) {
  static constexpr std::array<std::string_view, 4> names = {"D0", "D1", "D2", "D3"};
  return names[static_cast<std::size_t>(d)];
}

// Goes through the integer overload: D3 - D1 gives 2, which is D2, while D1 - D3 stops.
Dimension operator-(Dimension d, Dimension e) { return d - to_int(e); }

Dimension operator-(Dimension d, std::uint64_t k) {
  // Checked before subtracting, so the unsigned difference cannot wrap around.
  if (k > to_int(d)) stop(std::string(kDimensionError));
  return dimension_from(to_int(d) - k);
}

void ElementIds::add_block(ElementType t, std::span<const std::uint64_t> indices) {
  // operator[] creates an empty list for a new type, and duplicates are appended as they come.
  auto& list = ids[t];
  list.insert(list.end(), indices.begin(), indices.end());
}

void debug_fmt(DebugWriter& w, ElementType t) { w.write(name(t)); }
void debug_fmt(DebugWriter& w, Dimension d) { w.write(name(d)); }

void debug_fmt(DebugWriter& w, const ElementId& id) {
  TupleWriter(w, "ElementId").item([&] { debug_fmt(w, id.type); }).item([&] { debug_fmt(w, id.index); }).finish();
}

void debug_fmt(DebugWriter& w, const ElementIds& ids) {
  TupleWriter(w, "ElementIds").item([&] { debug_fmt(w, ids.ids); }).finish();
}

std::string type_list_text(std::span<const ElementType> types) {
  // Names are joined with ", " inside brackets; an empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    out += name(types[i]);
  }
  return out + "]";
}

}  // namespace velkran::mesh
