#include <gtest/gtest.h>

#include <filesystem>

#include "io/mesh_io.h"
#include "io_fixtures.h"

using namespace velkran::testing;
using velkran::io::FileFormat;
using velkran::io::VelkranIOError;
namespace io = velkran::io;
namespace fs = std::filesystem;

namespace {

struct ExtensionCase {
  const char* path;
  std::optional<FileFormat> format;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << printable_name(c.path); }

class FormatOfPath : public ::testing::TestWithParam<ExtensionCase> {};

}  // namespace

TEST_P(FormatOfPath, LowerCasedExtensionOfTheLastComponent) {
  EXPECT_EQ(io::format_of_path(GetParam().path), GetParam().format) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatOfPath,
    ::testing::Values(ExtensionCase{"mesh.json", FileFormat::Json}, ExtensionCase{"MESH.JSON", FileFormat::Json},
                      ExtensionCase{"mesh.Json", FileFormat::Json}, ExtensionCase{"mesh.yml", FileFormat::Yaml},
                      ExtensionCase{"mesh.yaml", FileFormat::Yaml}, ExtensionCase{"mesh.VTKHDF", FileFormat::Vtkhdf},
                      ExtensionCase{"m.vtk", FileFormat::Vtk}, ExtensionCase{"m.vtu", FileFormat::Vtk},
                      ExtensionCase{"m.med", FileFormat::Med}, ExtensionCase{"m.cgns", FileFormat::Cgns},
                      ExtensionCase{"archive.tar.json", FileFormat::Json}, ExtensionCase{".hidden.json", FileFormat::Json},
                      ExtensionCase{"dir/mesh.json/", FileFormat::Json}, ExtensionCase{"dir/mesh.json/.", FileFormat::Json},
                      ExtensionCase{"/abs//dir/./mesh.yaml", FileFormat::Yaml},
                      ExtensionCase{"mesh.vt\xE2\x84\xAA", FileFormat::Vtk},  // Kelvin sign lower-cases to k
                      ExtensionCase{"mesh", std::nullopt}, ExtensionCase{"mesh.", std::nullopt},
                      ExtensionCase{".json", std::nullopt}, ExtensionCase{"./.json", std::nullopt},
                      ExtensionCase{"dir/..", std::nullopt}, ExtensionCase{"/", std::nullopt},
                      ExtensionCase{".", std::nullopt}, ExtensionCase{"", std::nullopt},
                      ExtensionCase{"mesh.json.bak", std::nullopt}, ExtensionCase{"dir.old/mesh", std::nullopt},
                      ExtensionCase{"mesh.txt", std::nullopt}, ExtensionCase{"mesh.jsonl", std::nullopt}));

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
