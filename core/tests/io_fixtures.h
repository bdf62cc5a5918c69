// Meshes, files and comparisons shared by the file-format tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <variant>

#include "io/error.h"
#include "mesh_fixtures.h"

namespace velkran::testing {

// The triangle of the format examples: nodes (0,0), (1,0), (0,1), field "T" = 0.5, group "left".
UMeshBase example_triangle();

// Every kind of content a record carries: regular, empty and poly blocks (SPLINE, PGON, PHED
// with its face separators), fields of several component shapes (none, (3,), (2,2), (0,)) and
// one without an element axis (one value for a whole block), families, groups, and coordinates
// that only a bit-exact float text keeps (-0.0, 5e-324, the largest double, 0.1 + 0.2, ...).
UMeshBase rich_mesh();

// Three polyhedra in one PHED block, their rows as the mesh holds them (a separator between two
// faces, none before the first or after the last), every face outward: the tetrahedron
// (0, 2, 1 | 0, 1, 3 | 1, 2, 3 | 0, 3, 2) on nodes 0-3, a unit cube on nodes 4-11 and a prism on
// nodes 12-17. Every face is also a polygon of the PGON block, listed as its row lists it.
UMeshBase polyhedra_mesh();

// Shape, structure and every value equal bit for bit (so -0.0 differs from 0.0, NaN equals NaN).
::testing::AssertionResult same_mesh(const UMeshBase& a, const UMeshBase& b);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The mesh of a successful read; fails the test otherwise.
UMeshBase expect_mesh(std::variant<UMeshBase, io::VelkranIOError> result);
// The printed form of a failed read ("Parse(...)"); "<mesh>" for a success.
std::string error_text(const std::variant<UMeshBase, io::VelkranIOError>& result);
// The message of a failed read's Parse error; the printed form of anything else.
std::string parse_message(const std::variant<UMeshBase, io::VelkranIOError>& result);

}  // namespace velkran::testing
