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

#include <algorithm>
#include <concepts>
#include <type_traits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/hdf5/objects.h"
#include "mesh/array_buffer.h"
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

// Reads a one-dimensional dataset holding `columns` columns of `rows` values, column after column
// (as MED stores coordinates, connectivity and field components), into an array of `rows` rows,
// row after row: output column j is file column `column_of[j]` (j itself when `column_of` is
// empty), each value passed through `convert`. The file is read a band of rows at a time, so its
// layout is never held in memory whole; a dataset stored in chunks is read in windows of whole
// chunks instead, in file order, so that each chunk is inflated once rather than once per column
// and band. The caller has checked `rows * columns` against the dataset.
template <class T, class Convert>
auto read_row_major(const hdf5::Dataset& dataset, std::size_t rows, std::size_t columns,
                    std::span<const std::size_t> column_of, Convert&& convert) {
  using Out = decltype(convert(T{}));
  constexpr std::size_t kBand = 65536, kManyColumns = 32;
  mesh::ArrayBuffer<Out> out;
  if (rows == 0 || columns == 0) return out;
  mesh::reserve_buffer(out, rows * columns);
  const auto append = [&](std::size_t n, const T* columns_start, std::size_t column_length) {
    const std::size_t at = out.size();
    out.resize(at + n * columns);
    Out* rows_out = out.data() + at;
    const T* column[kManyColumns];
    for (std::size_t j = 0; j < columns; ++j) {
      column[j] = columns_start + (column_of.empty() ? j : column_of[j]) * column_length;
    }
    // Row by row, with the common widths known to the compiler.
    const auto lay_out = [&]<std::size_t W>(std::integral_constant<std::size_t, W>) {
      for (std::size_t e = 0; e < n; ++e) {
        for (std::size_t j = 0; j < W; ++j) rows_out[e * W + j] = convert(column[j][e]);
      }
    };
    switch (columns) {
      case 1: lay_out(std::integral_constant<std::size_t, 1>{}); break;
      case 2: lay_out(std::integral_constant<std::size_t, 2>{}); break;
      case 3: lay_out(std::integral_constant<std::size_t, 3>{}); break;
      case 4: lay_out(std::integral_constant<std::size_t, 4>{}); break;
      default:
        for (std::size_t e = 0; e < n; ++e) {
          for (std::size_t j = 0; j < columns; ++j) rows_out[e * columns + j] = convert(column[j][e]);
        }
    }
  };
  if (columns > kManyColumns) {
    // So many columns would take a library call each per band: one read of everything instead.
    const auto all = dataset.read_1d<T>();
    std::vector<const T*> column(columns);
    for (std::size_t j = 0; j < columns; ++j) column[j] = all.data() + (column_of.empty() ? j : column_of[j]) * rows;
    out.resize(rows * columns);
    for (std::size_t e = 0; e < rows; ++e) {
      for (std::size_t j = 0; j < columns; ++j) out[e * columns + j] = convert(column[j][e]);
    }
    return out;
  }
  if (const std::size_t chunk = dataset.chunk_values(); chunk != 0) {
    std::vector<std::size_t> output_column(columns);
    for (std::size_t j = 0; j < columns; ++j) output_column[column_of.empty() ? j : column_of[j]] = j;
    const std::size_t total = rows * columns, window = chunk * std::max<std::size_t>(1, kBand * columns / chunk);
    out.resize(total);
    std::vector<T> scratch(std::min(window, total));
    std::size_t c = 0, e = 0;  // the file column and row of the next value
    for (std::size_t first = 0; first < total; first += window) {
      const std::size_t n = std::min(window, total - first);
      dataset.read_range<T>(first, std::span<T>(scratch.data(), n));
      for (std::size_t k = 0; k < n; ++k) {
        out[e * columns + output_column[c]] = convert(scratch[k]);
        if (++e == rows) {
          e = 0;
          ++c;
        }
      }
    }
    return out;
  }
  const std::size_t band = std::min(rows, kBand);
  std::vector<T> scratch(band * columns);
  for (std::size_t first = 0; first < rows; first += band) {
    const std::size_t n = std::min(band, rows - first);
    for (std::size_t c = 0; c < columns; ++c) {
      dataset.read_range<T>(c * rows + first, std::span<T>(scratch.data() + c * band, n));
    }
    append(n, scratch.data(), band);
  }
  return out;
}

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
