// The CGNS node tree on HDF5, as our CGNS files write and read it: every node is one HDF5 group,
// named by its link name, its children are its subgroups, and its data is the dataset " data"
// (a blank, then "data") inside it. Every node but the root carries four attributes:
//
//   "label"  33-byte NUL-padded ASCII   the CGNS label, e.g. "Zone_t"
//   "name"   33-byte NUL-padded ASCII   the node's name (its group's name)
//   "type"   3-byte NUL-padded ASCII    the data type: "MT" (no data), "I4", "I8", "R4", "R8" or
//                                       "C1" (characters as 8-bit integers)
//   "flags"  32-bit integers, [1]       1, or 0 for CGNSLibraryVersion and coordinate arrays
//
// and the CGNS ElementType_t codes of the element types both directions know:
//
//   VERTEX 2 NODE   SEG2 3 BAR_2   TRI3 5 TRI_3   QUAD4 7 QUAD_4   TET4 10 TETRA_4   HEX8 17 HEXA_8
//   PGON 22 NGON_n  PHED 23 NFACE_n
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/hdf5/objects.h"
#include "mesh/element_type.h"

namespace velkran::io::cgns_io {

// The CGNS code of an element type; nothing for the nine types CGNS files here do not hold.
std::optional<std::int32_t> cgns_code(mesh::ElementType t);
// The element type of a CGNS code; nothing for any other code.
std::optional<mesh::ElementType> element_type_of_cgns_code(std::int64_t code);

// One scalar fixed-length ASCII attribute of `capacity` bytes holding `value`, NUL-padded. A
// value longer than the capacity, or holding a byte of 0x80 or above, is refused with `Encode`
// "invalid attribute '{name}': string error: ..." before anything is written.
void write_str_attr(hdf5::Object& node, const std::string& name, std::string_view value, std::size_t capacity);
// "label", "name", "type" and "flags", in that order; the first failure ends it.
void write_node_attrs(hdf5::Object& node, std::string_view name, std::string_view label, std::string_view type,
                      std::int32_t flags);
// A new child node with its four attributes and no data.
hdf5::Group create_node(const hdf5::Group& parent, const std::string& name, std::string_view label,
                        std::string_view type, std::int32_t flags);

// The node's label: the attribute " label", or "label" without it, read as a 64-byte string and
// trimmed of white space and NULs at both ends. `Hdf` when it cannot be read.
std::string cgns_label(const hdf5::Group& node);

// A child node found by its label.
struct Child {
  hdf5::Group group;
  std::string path;  // its HDF5 path, for messages
};
// The first member (in ascending name order) that opens as a group and whose label reads as
// `label`; members that are not groups or whose label cannot be read are passed over. None is
// `Parse` "no child with label '{label}' in '{path}'", `path` being the searched node's path.
Child find_first_child_with_label(const hdf5::Group& node, const std::string& path, const std::string& label);

}  // namespace velkran::io::cgns_io
