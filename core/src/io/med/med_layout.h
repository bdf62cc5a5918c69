// What the MED files (version 3.0.0 of the format, on HDF5) and the mesh model share: the MED
// names and geometry numbers of the element types, the node orders that differ, the names of the
// fixed groups, and the two attribute writers every MED attribute goes through.
//
//   VERTEX PO1 1    SEG2 SE2 102   SEG3 SE3 103   TRI3 TR3 203   TRI6 TR6 206   TRI7 TR7 207
//   QUAD4 QU4 204   QUAD8 QU8 208  QUAD9 QU9 209  PGON POG 400   TET4 TE4 304   TET10 T10 310
//   HEX8 HE8 308    PHED POE 500   (SEG4, SPLINE and HEX21 have no MED name)
//
// Node numbers, `INN` and `IFN` positions are 1-based in files, 0-based in the mesh.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/hdf5/objects.h"
#include "mesh/element_type.h"

namespace velkran::io::med {

// The one mesh a file written here holds.
inline constexpr std::string_view kMeshName = "mesh";
// The profile attribute of whole-entity values.
inline constexpr std::string_view kNoProfile = "MED_NO_PROFILE_INTERNAL";

// The MED name of a type's group ("TR3"); nothing for SEG4, SPLINE and HEX21.
std::optional<std::string_view> med_name(mesh::ElementType t);
// The type of a MED name; "POG2" also names PGON. Nothing for any other name.
std::optional<mesh::ElementType> med_name_to_element_type(std::string_view name);
// The geometry number written as `GEO`; 0 for a type without MED name.
std::int64_t geometry_number(mesh::ElementType t);
// Node j of an element in the file is node p[j] of the same element in the mesh, and the other
// way round (each permutation is its own inverse); empty for the types that keep their order.
std::span<const std::size_t> node_permutation(mesh::ElementType t);

// A scalar attribute: a 64-bit signed integer (from any integer value) or a 64-bit float.
void write_scalar_attr(hdf5::Object& location, const std::string& name, std::int64_t value);
void write_scalar_attr(hdf5::Object& location, const std::string& name, double value);
template <std::integral I>
  requires(!std::is_same_v<I, std::int64_t>)
void write_scalar_attr(hdf5::Object& location, const std::string& name, I value) {
  write_scalar_attr(location, name, static_cast<std::int64_t>(value));
}
// A scalar ASCII string attribute exactly N bytes wide, zero-padded.
template <std::size_t N>
void write_fixed_bytes_attr(hdf5::Object& location, const std::string& name, std::string_view value) {
  location.write_fixed_string_attr(name, value, N);
}

}  // namespace velkran::io::med
