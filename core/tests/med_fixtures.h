// Meshes and helpers shared by the MED tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "io/med/med_write.h"
#include "io_fixtures.h"

namespace velkran::testing {

// The data group of a file written by us: the mesh's one time step.
inline const std::string kMedStep = "/ENS_MAA/mesh/-0000000000000000001-0000000000000000001";

// Every element type MED names, two elements each, families 0 and 1, no group; fields of one and
// of three components.
inline UMeshBase med_types_mesh() {
  auto m = every_type_mesh(2);
  for (auto t : {ElementType::SEG4, ElementType::SPLINE, ElementType::HEX21}) m.element_blocks.erase(t);
  auto& tri = m.element_blocks.at(ElementType::TRI3);
  tri.fields.emplace("T", f64s({2}, {0.5, -0.0}));
  m.element_blocks.at(ElementType::QUAD4).fields.emplace("T", f64s({2}, {1e-300, 7}));
  m.element_blocks.at(ElementType::TET4).fields.emplace("V", f64s({2, 3}, {1, 2, 3, 4, 5, 6}));
  m.element_blocks.at(ElementType::PHED).fields.emplace("V", f64s({2, 3}, {-1, -2, -3, -4, -5, -6}));
  return m;
}

// Every group of the mesh with its members.
inline std::map<std::string, ElementIds> memberships(const UMeshBase& m) {
  std::map<std::string, ElementIds> out;
  for (const auto& [t, b] : m.element_blocks) {
    for (const auto& [name, numbers] : b.groups.get()) out.emplace(name, m.group_elements(name));
  }
  return out;
}

// Writes the mesh to `name` in the directory and returns the path.
inline std::string write_med_file(const TempDir& dir, const UMeshBase& m, const std::string& name = "m.med") {
  const auto path = dir.path(name);
  if (auto err = io::med::write_med(path, m)) ADD_FAILURE() << "write failed: " << debug_string(*err);
  return path;
}

}  // namespace velkran::testing
