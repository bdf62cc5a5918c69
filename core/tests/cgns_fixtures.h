// Meshes and helpers shared by the CGNS tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hdf5_fixtures.h"
#include "io/cgns/cgns_write.h"
#include "io_fixtures.h"

namespace velkran::testing {

inline const std::string kZone = "/Base/Zone1";

// The eight nodes of the unit cube.
inline ArrayF64 cube_nodes() {
  return ArrayF64(Shape{8, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1});
}

// The cube's six faces, as polygons.
inline const std::vector<std::vector<std::uint64_t>> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                                    {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

// One triangle, the cube's faces as PGON and the cube as PHED, its faces listed as the polygons
// are (faces 0, 3, 5), rotated (1) and reversed (2, 4).
inline UMeshBase cube_mesh() {
  const auto s = kFaceSeparator;
  UMeshBase m(cube_nodes());
  m.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 2});
  for (const auto& f : kCubeFaces) m.add_element(ElementType::PGON, f);
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 3, 2, 1, s, 5, 6, 7, 4, s, 4, 5, 1, 0, s,
                                                              1, 2, 6, 5, s, 6, 7, 3, 2, s, 3, 0, 4, 7});
  return m;
}

inline std::string write_cgns_file(const TempDir& dir, const UMeshBase& m, const std::string& name = "m.cgns") {
  const auto path = dir.path(name);
  if (auto err = io::cgns_io::write(path, m)) ADD_FAILURE() << "write failed: " << debug_string(*err);
  return path;
}

// A group carrying a CGNS label (and a type code when given).
inline void cgns_node(RawFile& f, const std::string& path, const std::string& label, const std::string& type = "") {
  f.group(path);
  f.string_attr(path, "label", label, 33);
  if (!type.empty()) f.string_attr(path, "type", type, 3);
}

// An index node: its "type" and its " data" as 64-bit integers.
inline void index_node(RawFile& f, const std::string& path, const std::vector<std::int64_t>& values,
                       const std::string& label = "DataArray_t") {
  cgns_node(f, path, label, "I8");
  f.dataset<std::int64_t>(path + "/ data", values, {values.size()}, H5T_STD_I64LE);
}

}  // namespace velkran::testing
