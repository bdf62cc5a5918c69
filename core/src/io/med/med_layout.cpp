/*
 * Maps element types to and from their MED names and geometry numbers through one table,
 * `kMedTypes`, searched linearly both ways. `node_permutation` gives the node reorderings of TET4,
 * TET10 and HEX8. The two scalar attribute writers pass straight to the object's `write_attr`.
 */
#include "io/med/med_layout.h"

#include <array>

#include "io/hdf5/library.h"

namespace velkran::io::med {

using mesh::ElementType;

namespace {

struct MedType {
  ElementType type;
  std::string_view name;
  std::int64_t geometry;
};

// Each type is listed once, so the first match is the only one; a type not listed gets no name and
// geometry 0.
constexpr std::array<MedType, 14> kMedTypes = {{
    {ElementType::VERTEX, "PO1", 1},
    {ElementType::SEG2, "SE2", 102},
    {ElementType::SEG3, "SE3", 103},
    {ElementType::TRI3, "TR3", 203},
    {ElementType::TRI6, "TR6", 206},
    {ElementType::TRI7, "TR7", 207},
    {ElementType::QUAD4, "QU4", 204},
    {ElementType::QUAD8, "QU8", 208},
    {ElementType::QUAD9, "QU9", 209},
    {ElementType::PGON, "POG", 400},
    {ElementType::TET4, "TE4", 304},
    {ElementType::TET10, "T10", 310},
    {ElementType::HEX8, "HE8", 308},
    {ElementType::PHED, "POE", 500},
}};

const MedType* find(ElementType t) {
  for (const auto& m : kMedTypes) {
    if (m.type == t) return &m;
  }
  return nullptr;
}

constexpr std::array<std::size_t, 4> kTet4 = {0, 1, 3, 2};
// Like `kTet4`, it swaps vertices 2 and 3 and then trades edge nodes 5↔8 and 6↔7, so applying it
// twice gives the original order.
constexpr std::array<std::size_t, 10> kTet10 = {0, 1, 3, 2, 4, 8, 7, 6, 5, 9};
// File node 0 is mesh node 4: the four nodes of one face trade places with those of the opposite
// face.
constexpr std::array<std::size_t, 8> kHex8 = {4, 5, 6, 7, 0, 1, 2, 3};

}  // namespace

std::optional<std::string_view> med_name(ElementType t) {
  if (const auto* m = find(t)) return m->name;
  return std::nullopt;
}

std::optional<ElementType> med_name_to_element_type(std::string_view name) {
  // The table lists only "POG" for PGON, so "POG2" is matched here.
  if (name == "POG2") return ElementType::PGON;
  for (const auto& m : kMedTypes) {
    if (m.name == name) return m.type;
  }
  return std::nullopt;
}

std::int64_t geometry_number(ElementType t) {
  const auto* m = find(t);
  return m ? m->geometry : 0;
}

std::span<const std::size_t> node_permutation(ElementType t) {
  switch (t) {
    case ElementType::TET4: return kTet4;
    case ElementType::TET10: return kTet10;
    case ElementType::HEX8: return kHex8;
    default: return {};
  }
}

void write_scalar_attr(hdf5::Object& location, const std::string& name, std::int64_t value) {
  location.write_attr(name, value);
}

void write_scalar_attr(hdf5::Object& location, const std::string& name, double value) {
  location.write_attr(name, value);
}

}  // namespace velkran::io::med
