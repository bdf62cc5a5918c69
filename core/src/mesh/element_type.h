// The closed vocabulary of elements: the seventeen element types, the four dimensions, the
// identifier of one element and per-type lists of element indices.
//
// The order of `ElementType` is load-bearing: every map keyed by element type iterates in it, and
// the dimension never decreases along it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mesh/debug_text.h"

namespace velkran::mesh {

enum class ElementType : std::uint8_t {
  VERTEX,
  SEG2,
  SEG3,
  SEG4,
  SPLINE,
  TRI3,
  TRI6,
  TRI7,
  QUAD4,
  QUAD8,
  QUAD9,
  PGON,
  TET4,
  TET10,
  HEX8,
  HEX21,
  PHED,
};

inline constexpr std::array<ElementType, 17> kAllElementTypes = {
    ElementType::VERTEX, ElementType::SEG2,  ElementType::SEG3,  ElementType::SEG4,
    ElementType::SPLINE, ElementType::TRI3,  ElementType::TRI6,  ElementType::TRI7,
    ElementType::QUAD4,  ElementType::QUAD8, ElementType::QUAD9, ElementType::PGON,
    ElementType::TET4,   ElementType::TET10, ElementType::HEX8,  ElementType::HEX21,
    ElementType::PHED};

enum class Dimension : std::uint8_t { D0, D1, D2, D3 };

inline constexpr std::string_view kDimensionError =
    "i is higher than 3, could not convert into a dimension";

// The upper-case name, which is also the printed and the serialised form.
std::string_view name(ElementType t);
// Exact, case-sensitive match against all seventeen names ("SPLINE" included).
std::optional<ElementType> element_type_from_name(std::string_view text);

Dimension dimension(ElementType t);
// Fixed node count; absent for SPLINE, PGON and PHED.
std::optional<std::size_t> num_nodes(ElementType t);
// Stops: a row given to a regular type `t` does not hold num_nodes(t) node numbers. The one
// message of every way of appending elements.
[[noreturn]] void wrong_node_count(ElementType t);
bool is_poly(ElementType t);

// 0..3 give D0..D3; any larger value is absent (the error text is `kDimensionError`).
std::optional<Dimension> dimension_try_from(std::uint64_t i);
// The same, stopping with `kDimensionError`.
Dimension dimension_from(std::uint64_t i);
inline std::uint64_t to_int(Dimension d) { return static_cast<std::uint64_t>(d); }
std::string_view name(Dimension d);
// d - e as a dimension; a negative difference stops with `kDimensionError`.
Dimension operator-(Dimension d, Dimension e);
Dimension operator-(Dimension d, std::uint64_t k);

// One element: its type and its index in that type's block.
struct ElementId {
  ElementType type;
  std::uint64_t index;
  auto operator<=>(const ElementId&) const = default;
};

// Element indices per element type, types in element-type order, each list in the order the
// indices were added (duplicates kept).
struct ElementIds {
  std::map<ElementType, std::vector<std::uint64_t>> ids;

  // Appends the indices to the list of that type, creating it when missing.
  void add_block(ElementType t, std::span<const std::uint64_t> indices);
  bool operator==(const ElementIds&) const = default;
};

void debug_fmt(DebugWriter& w, ElementType t);
void debug_fmt(DebugWriter& w, Dimension d);
void debug_fmt(DebugWriter& w, const ElementId& id);
void debug_fmt(DebugWriter& w, const ElementIds& ids);

// "[TRI3, QUAD4]": a list of type names.
std::string type_list_text(std::span<const ElementType> types);

}  // namespace velkran::mesh
