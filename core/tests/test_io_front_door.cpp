#include <gtest/gtest.h>

#include <filesystem>

#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
using velkran::io::FileFormat;
using velkran::io::VelkranIOError;
namespace io = velkran::io;
namespace fs = std::filesystem;

namespace {

struct ExtensionCase {
  const char* name;
  const char* path;
  std::optional<FileFormat> format;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class FormatOfPath : public ::testing::TestWithParam<ExtensionCase> {};

}  // namespace

TEST_P(FormatOfPath, LowerCasedExtensionOfTheLastComponent) {
  EXPECT_EQ(io::format_of_path(GetParam().path), GetParam().format) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatOfPath,
    ::testing::Values(ExtensionCase{"json", "mesh.json", FileFormat::Json},
                      ExtensionCase{"upper_case", "MESH.JSON", FileFormat::Json},
                      ExtensionCase{"mixed_case", "mesh.Json", FileFormat::Json},
                      ExtensionCase{"yml", "mesh.yml", FileFormat::Yaml}, ExtensionCase{"yaml", "mesh.yaml", FileFormat::Yaml},
                      ExtensionCase{"vtkhdf", "mesh.VTKHDF", FileFormat::Vtkhdf}, ExtensionCase{"vtk", "m.vtk", FileFormat::Vtk},
                      ExtensionCase{"vtu", "m.vtu", FileFormat::Vtk}, ExtensionCase{"med", "m.med", FileFormat::Med},
                      ExtensionCase{"cgns", "m.cgns", FileFormat::Cgns},
                      ExtensionCase{"last_of_two_extensions", "archive.tar.json", FileFormat::Json},
                      ExtensionCase{"hidden_file_with_extension", ".hidden.json", FileFormat::Json},
                      ExtensionCase{"trailing_slash", "dir/mesh.json/", FileFormat::Json},
                      ExtensionCase{"trailing_dot_component", "dir/mesh.json/.", FileFormat::Json},
                      ExtensionCase{"absolute_with_empty_and_dot_components", "/abs//dir/./mesh.yaml", FileFormat::Yaml},
                      ExtensionCase{"kelvin_sign", "mesh.vt\xE2\x84\xAA", FileFormat::Vtk},  // Kelvin sign lower-cases to k
                      ExtensionCase{"no_extension", "mesh", std::nullopt},
                      ExtensionCase{"empty_extension", "mesh.", std::nullopt},
                      ExtensionCase{"hidden_file_alone", ".json", std::nullopt},
                      ExtensionCase{"hidden_file_in_dot_directory", "./.json", std::nullopt},
                      ExtensionCase{"parent_directory", "dir/..", std::nullopt}, ExtensionCase{"root", "/", std::nullopt},
                      ExtensionCase{"dot", ".", std::nullopt}, ExtensionCase{"empty_path", "", std::nullopt},
                      ExtensionCase{"json_then_another_extension", "mesh.json.bak", std::nullopt},
                      ExtensionCase{"dot_in_a_directory_only", "dir.old/mesh", std::nullopt},
                      ExtensionCase{"unknown_extension", "mesh.txt", std::nullopt},
                      ExtensionCase{"longer_than_a_known_one", "mesh.jsonl", std::nullopt}),
    CaseName{});

TEST(FrontDoor, UnsupportedExtensionShowsThePathQuotedTwice) {
  EXPECT_EQ(error_text(io::read("mesh.txt")), R"(UnsupportedFileExtension("\"mesh.txt\""))");
  EXPECT_EQ(error_text(io::read(R"(a"b\c)")), R"(UnsupportedFileExtension("\"a\\\"b\\\\c\""))");
  EXPECT_EQ(error_text(io::read("")), R"(UnsupportedFileExtension("\"\""))");
}

TEST(FrontDoor, WritingToAnUnsupportedFormatTouchesNoFile) {
  TempDir dir;
  const auto m = example_triangle();
  for (const char* name : {"out.stl", "out"}) {
    const auto err = io::write(dir.path(name), m);
    ASSERT_TRUE(err) << name;
    EXPECT_TRUE(err->is<VelkranIOError::UnsupportedFileExtension>()) << name;
    EXPECT_FALSE(fs::exists(dir.path(name))) << name;
  }
}

TEST(FrontDoor, OperatingSystemFailures) {
  TempDir dir;
  for (const char* name : {"missing.json", "missing.yaml"}) {
    EXPECT_EQ(error_text(io::read(dir.path(name))),
              R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
  }
  // A directory opens but cannot be read.
  fs::create_directory(dir.path("d.json"));
  fs::create_directory(dir.path("d.yml"));
  EXPECT_EQ(error_text(io::read(dir.path("d.json"))), R"x(Parse("Is a directory (os error 21)"))x");
  EXPECT_EQ(error_text(io::read(dir.path("d.yml"))), R"x(Parse("Is a directory (os error 21)"))x");
  // Creating a file in a directory that does not exist.
  for (const char* name : {"no/such/out.json", "no/such/out.yaml"}) {
    const auto err = io::write(dir.path(name), example_triangle());
    ASSERT_TRUE(err);
    EXPECT_EQ(velkran::mesh::debug_string(*err), R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
  }
}

TEST(FrontDoor, PathsWithANulByteAreRefusedBeforeAnyOpen) {
  TempDir dir;
  const std::string base = dir.path("a");
  for (const char* ext : {".json", ".yaml"}) {
    const std::string path = base + std::string("\0b", 2) + ext;
    const auto err = io::write(path, example_triangle());
    ASSERT_TRUE(err);
    EXPECT_EQ(velkran::mesh::debug_string(*err),
              R"(Io(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" }))");
    EXPECT_FALSE(fs::exists(base));
    EXPECT_EQ(error_text(io::read(path)),
              R"(Io(Error { kind: InvalidInput, message: "file name contained an unexpected NUL byte" }))");
  }
}

TEST(FrontDoor, ReadsBackWhatItWroteInEveryTextFormat) {
  TempDir dir;
  const auto m = rich_mesh();
  for (const char* name : {"m.json", "M.JSON", "m.yaml", "m.YML"}) {
    ASSERT_FALSE(io::write(dir.path(name), m)) << name;
    EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path(name))), m)) << name;
  }
}

TEST(FrontDoor, WritingReplacesAnExistingFile) {
  TempDir dir;
  const auto path = dir.path("m.json");
  write_file(path, std::string(100000, 'x'));
  ASSERT_FALSE(io::write(path, example_triangle()));
  EXPECT_EQ(read_file(path), io::mesh_to_json_pretty(example_triangle()));
}

TEST(VelkranIOErrorText, VariantNameAndPayload) {
  using E = VelkranIOError;
  const std::pair<VelkranIOError, const char*> cases[] = {
      {E::Hdf{{"ndim mismatch: expected 2, got 1"}}, "Hdf(ndim mismatch: expected 2, got 1)"},
      {E::Parse{"Expected f64 point coordinates"}, R"(Parse("Expected f64 point coordinates"))"},
      {E::Encode{"tab\there"}, R"(Encode("tab\there"))"},
      {E::InvalidLayout{io::ShapeErrorKind::IncompatibleShape}, "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
      {E::InvalidLayout{io::ShapeErrorKind::Overflow}, "InvalidLayout(ShapeError/Overflow: arithmetic overflow)"},
      {E::MalformedFile{"Not a VTKHDF file"}, R"(MalformedFile("Not a VTKHDF file"))"},
      {E::InvalidMesh{"nul\x01"}, R"(InvalidMesh("nul\u{1}"))"},
      {E::Hdf5Sys{{"could not initialise the HDF5 library"}}, "Hdf5Sys(could not initialise the HDF5 library)"},
      {E::Io{io::OsError::from_errno(13)}, R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(velkran::mesh::debug_string(err), text);
}
