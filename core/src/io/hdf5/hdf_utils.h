// Small readers shared by the HDF5 formats: string attributes, and the " data" dataset (a blank,
// then "data") that a group of the CGNS convention carries as text or as an index array typed by
// its "type" attribute ("I4" or "I8"). Like the rest of the layer they throw `Failure`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/hdf5/objects.h"

namespace velkran::io::hdf5 {

// The scalar string attribute `name` of a group or dataset, of any of the four string kinds:
// fixed-length ASCII or UTF-8 (read through a 64-byte string, so a longer value keeps its first
// 64 bytes; trailing NULs removed) and variable-length ASCII or UTF-8 (as stored). Nothing is
// trimmed or case-folded. Another datatype fails with `MalformedFile`
// "Unexpected string type: {:?}" (its kind and size, e.g. "Integer(U4)"); an attribute with
// dimensions with `Hdf` "ndim mismatch: expected scalar, got {}".
std::string read_group_attr(const Object& object, const std::string& name);

// The group's one-dimensional " data" dataset as text: the values as bytes up to the first 0,
// each byte b the character U+00bb, with leading and trailing white space removed. Another number
// of dimensions fails with `Hdf` "ndim mismatch: expected 1, got {}".
std::string read_string_data(const Group& group);

// The " data" dataset of a group holding an index array, opened, and whether its values are read
// as 32-bit values (the group's "type" attribute is "I4") or as 64-bit values ("I8"). Any other
// type text fails with `MalformedFile` "Unexpected index array type: {}".
struct IndexArray {
  Dataset data;
  bool narrow;
};
IndexArray open_index_array(const Group& group);

// The values of an index array, of any number of dimensions, as 64-bit integers in row-major
// order; only the first `first` of them when given, the others not read.
std::vector<std::int64_t> read_index_array(const IndexArray& array, std::optional<std::size_t> first = std::nullopt);
// The same for the index array of `group`, opened as `open_index_array` opens it.
std::vector<std::int64_t> read_index_array(const Group& group, std::optional<std::size_t> first = std::nullopt);

}  // namespace velkran::io::hdf5
