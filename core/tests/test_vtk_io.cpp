// Meshes to and from VTK files: the bytes we write, what survives a round trip, and every failure
// with its exact text.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <map>

#include "io/mesh_io.h"
#include "io/vtk/base64.h"
#include "io/vtk/vtk_io.h"
#include "io_fixtures.h"
#include "vtk_fixtures.h"

using namespace velkran::testing;
using velkran::io::VelkranIOError;
namespace io = velkran::io;
namespace vtk = velkran::io::vtk;
namespace fs = std::filesystem;

namespace {

// S marks the end of a face inside a PHED row, as in the rows built below: {0, 2, 1, S, 0, 1, 3,
// S, ...} is two faces, then more.
constexpr std::uint64_t S = kFaceSeparator;

// Writes `m` to an in-memory sink in the given form and returns the text. A failed write is only
// recorded as a test failure, not an abort, so the caller still gets whatever text was produced
// and its own byte comparison fails as well.
std::string written(const UMeshBase& m, vtk::Form form) {
  io::TextSink sink;
  // write_to returns an optional error that is empty on success; debug_string gives the same
  // printed form the refusal tests compare against.
  const auto err = io::vtk_io::write_to(sink, form, m);
  EXPECT_FALSE(err) << (err ? debug_string(*err) : "");
  return sink.take();
}

// The coordinates of a mesh with three columns, as every VTK read gives them back.
UMeshBase with_three_columns(const UMeshBase& m) {
  // n is the node count and d the column count. A one-column mesh of nodes 0.5, -1, 2 becomes xyz
  // {0.5,0,0, -1,0,0, 2,0,0}, with the columns beyond d left at zero.
  const std::size_t n = m.coords.dim(0), d = m.coords.dim(1);
  std::vector<double> xyz(3 * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < d; ++k) xyz[3 * i + k] = m.coords.at(i, k);
  }
  // Only the coordinates are replaced; the element blocks come from the input mesh.
  UMeshBase out = UMeshBase::to_shared(m);
  out.coords = f64s({n, 3}, xyz);
  // Blocks with no elements are dropped because a read gives no block back for a type that has no
  // cells, as with the empty TRI6 block of `solids` and the empty PHED block of
  // "empty_polyhedra_legacy".
  std::erase_if(out.element_blocks.mut(), [](const auto& kv) { return kv.second.len() == 0; });
  return out;
}

// The bytes of a "binary" DataArray: its base64 text decoded.
std::string decoded(const pugi::xml_node& a) {
  // Whitespace is removed before decoding because the writer may break or indent the base64 text.
  std::string s = a.child_value();
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
  vtk::Base64Cursor cursor(s);
  // Each four base64 characters carry three bytes, minus one byte per '=' of padding. For example,
  // 24 characters ending in a single '=' decode to 24 / 4 * 3 - 1 = 17 bytes.
  const auto all = cursor.read(s.size() / 4 * 3 - (s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0));
  // The whole decoded array is returned, including its leading byte-count header, so expectations
  // are built as header plus values.
  return std::string(all->begin(), all->end());
}

// The Cells arrays of an XML text, by name.
std::map<std::string, std::string> cell_arrays(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str()));
  std::map<std::string, std::string> out;
  for (const auto a : doc.document_element().child("UnstructuredGrid").child("Piece").child("Cells").children("DataArray")) {
    // The XML Name attribute is the key, for example "faces" or "faceoffsets", and the value is
    // the decoded bytes.
    out[a.attribute("Name").value()] = decoded(a);
  }
  return out;
}

}  // namespace

// Legacy binary layout: big-endian doubles for the points, then "CELLS 1 4" (one cell, four
// integers: the node count 3 and three nodes) as 32-bit values, then the VTK triangle code 5. The
// file ends with POINT_DATA and CELL_DATA headers that carry no arrays.
TEST(VtkWrite, LegacyBytesOfATriangle) {
  const std::string expected = "# vtk DataFile Version 2.0\nTest VTK File\nBINARY\n\nDATASET UNSTRUCTURED_GRID\n"
                               "POINTS 3 double\n" +
                               be_bytes<double>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + "\n\nCELLS 1 4\n" +
                               be_bytes<std::uint32_t>({3, 0, 1, 2}) + "\n\nCELL_TYPES 1\n" + be_bytes<std::int32_t>({5}) +
                               "\n\nPOINT_DATA 3\n\nCELL_DATA 1\n";
  EXPECT_EQ(written(example_triangle(), vtk::Form::Legacy), expected);
  TempDir dir;
  // io::write picks the legacy form from the ".vtk" extension, so the file must match write_to's
  // Legacy bytes exactly.
  ASSERT_FALSE(io::write(dir.path("t.vtk"), example_triangle()));
  EXPECT_EQ(read_file(dir.path("t.vtk")), expected);
}

// Two triangles and a quad on six points, written uncompressed in big-endian with 64-bit
// byte-count headers.
TEST(VtkWrite, XmlElementsAttributesAndBase64Arrays) {
  const auto m = two_tris_and_a_quad();
  const auto text = written(m, vtk::Form::Xml);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  const auto root = doc.document_element();
  EXPECT_STREQ(root.name(), "VTKFile");
  EXPECT_STREQ(root.attribute("type").value(), "UnstructuredGrid");
  EXPECT_STREQ(root.attribute("version").value(), "1.0");
  EXPECT_STREQ(root.attribute("byte_order").value(), "BigEndian");
  EXPECT_STREQ(root.attribute("header_type").value(), "UInt64");
  // No compressor attribute means the arrays are stored without compression blocks, so each one
  // decodes to a plain count followed by its values.
  EXPECT_FALSE(root.attribute("compressor"));
  const auto piece = root.child("UnstructuredGrid").child("Piece");
  EXPECT_STREQ(piece.attribute("NumberOfPoints").value(), "6");
  EXPECT_STREQ(piece.attribute("NumberOfCells").value(), "3");
  // The whole mesh goes into a single Piece.
  EXPECT_FALSE(piece.next_sibling("Piece"));

  // Each array: base64 of a big-endian UInt64 byte count, then the big-endian values.
  const auto points = piece.child("Points").child("DataArray");
  EXPECT_STREQ(points.attribute("type").value(), "Float64");
  EXPECT_STREQ(points.attribute("NumberOfComponents").value(), "3");
  EXPECT_STREQ(points.attribute("format").value(), "binary");
  // 144 = 6 points × 3 components × 8 bytes, which is the UInt64 header that comes before the
  // coordinates.
  EXPECT_EQ(decoded(points), be_bytes<std::uint64_t>({144}) + be_bytes<double>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0}));

  const std::vector<std::pair<std::string, std::string>> cells = {
      {"connectivity", "UInt64"}, {"offsets", "UInt64"}, {"types", "UInt8"}};
  // Connectivity 0 1 2 | 1 3 2 | 1 4 5 3 holds 10 values, so its header is 80 bytes. Offsets are
  // the cell ends 3, 6, 10, for 24 bytes. Types are three single bytes: 5, 5, then 9 for the quad.
  const std::string values[] = {
      be_bytes<std::uint64_t>({80, 0, 1, 2, 1, 3, 2, 1, 4, 5, 3}),
      be_bytes<std::uint64_t>({24, 3, 6, 10}),
      be_bytes<std::uint64_t>({3}) + std::string("\x05\x05\x09"),
  };
  std::size_t i = 0;
  // The check expects the arrays in exactly the order connectivity, offsets, types.
  for (const auto a : piece.child("Cells").children("DataArray")) {
    // This stops the test before cells[i] or values[i] would be indexed past their three entries
    // if the writer emits extra arrays.
    ASSERT_LT(i, cells.size());
    EXPECT_EQ(a.attribute("Name").value(), cells[i].first);
    EXPECT_EQ(a.attribute("type").value(), cells[i].second);
    EXPECT_STREQ(a.attribute("format").value(), "binary");
    EXPECT_EQ(decoded(a), values[i]) << cells[i].first;
    ++i;
  }
  EXPECT_EQ(i, 3u);
}

// Polyhedra add "faces" and "faceoffsets" arrays as Int64, while connectivity and offsets stay
// UInt64.
TEST(VtkWrite, PolyhedraGetVtkFacesAndDistinctNodes) {
  const auto text = written(vtk_sample_mesh(), vtk::Form::Xml);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  auto cells = doc.document_element().child("UnstructuredGrid").child("Piece").child("Cells");
  std::vector<std::string> names;
  for (const auto a : cells.children("DataArray")) names.push_back(std::string(a.attribute("Name").value()) + ":" + a.attribute("type").value());
  EXPECT_EQ(names, (std::vector<std::string>{"connectivity:UInt64", "offsets:UInt64", "types:UInt8", "faces:Int64", "faceoffsets:Int64"}));
  // Read back without the face arrays, the connectivity holds each polyhedron's distinct nodes.
  for (const char* name : {"faces", "faceoffsets"}) {
    for (auto a : cells.children("DataArray")) {
      if (std::string_view(a.attribute("Name").value()) == name) {
        // The inner loop breaks right after remove_child so that it never steps on from a node
        // that has just been removed.
        cells.remove_child(a);
        break;
      }
    }
  }
  std::ostringstream stripped;
  doc.save(stripped);
  // The edited document is saved back to text so that it goes through the same reader as a file
  // would.
  const auto m = expect_mesh(io::vtk_io::read_bytes(stripped.str(), vtk::Form::Xml));
  const auto& phed = m.block(ElementType::PHED)->connectivity.poly();
  // Each polyhedron's row is its distinct nodes in ascending order. The first polyhedron's faces
  // use 0, 2, 1, 3 and give 0 1 2 3; the second's use 1, 5, 4, 3 and give 1 3 4 5.
  EXPECT_EQ(phed.data.to_vec(), (std::vector<std::uint64_t>{0, 1, 2, 3, 1, 3, 4, 5}));
}

// Stray separators (leading, trailing, doubled, a row of separators only) give VTK no empty face:
// the face count, the stream and its ends cover the non-empty faces only, and a read gives the
// rows without them.
TEST(VtkWrite, StraySeparatorsMakeNoFace) {
  UMeshBase m(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The first tetrahedron has a leading separator, a doubled separator between its second and
  // third faces, and a trailing one.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{S, 0, 2, 1, S, 0, 1, 3, S, S, 1, 2, 3, S, 0, 3, 2, S});
  // This element is a row that holds a separator and nothing else.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{S});
  // The third element is the same tetrahedron with one separator after each face.
  m.add_element(ElementType::PHED, std::vector<std::uint64_t>{0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 0, 3, 2, S});
  const auto text = written(m, vtk::Form::Xml);
  const auto arrays = cell_arrays(text);
  // This is the VTK face stream of one tetrahedron: the face count 4, then for each face its size
  // 3 and its nodes, 1 + 4 × 4 = 17 values.
  const std::vector<std::int64_t> tet_stream = {4, 3, 0, 2, 1, 3, 0, 1, 3, 3, 1, 2, 3, 3, 0, 3, 2};
  std::vector<std::int64_t> stream = tet_stream;
  // The separator-only row is written as a polyhedron with zero faces, which takes a single value.
  stream.push_back(0);
  stream.insert(stream.end(), tet_stream.begin(), tet_stream.end());
  // The stream holds 17 + 1 + 17 = 35 values, so its header is 280 bytes.
  EXPECT_EQ(arrays.at("faces"), be_bytes<std::uint64_t>({stream.size() * 8}) + be_bytes<std::int64_t>(stream));
  // Face offsets are cumulative ends: 17, then 17 + 1 = 18, then 18 + 17 = 35.
  EXPECT_EQ(arrays.at("faceoffsets"), be_bytes<std::uint64_t>({24}) + be_bytes<std::int64_t>({17, 18, 35}));
  const auto back = expect_mesh(io::vtk_io::read_bytes(text, vtk::Form::Xml));
  // On read, faces are separated by one S each and no S follows the last face: 4 × 3 nodes + 3
  // separators = 15 values.
  const std::vector<std::uint64_t> tet = {0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 0, 3, 2};
  const auto& rows = back.block(ElementType::PHED)->connectivity.poly();
  // The offsets 15, 15, 30 make the middle row empty, which is the separator-only element read
  // back.
  EXPECT_EQ(rows.offsets.to_vec(), (std::vector<std::uint64_t>{15, 15, 30}));
  std::vector<std::uint64_t> both = tet;
  both.insert(both.end(), tet.begin(), tet.end());
  EXPECT_EQ(rows.data.to_vec(), both);
}

// One parameterised round trip. `file` is only a file name, and its extension selects the VTK form
// for both write and read.
struct RoundTripCase {
  const char* name;
  std::function<UMeshBase()> mesh;
  const char* file;
  // The mesh a read gives back, when other than `mesh` with three columns.
  std::function<UMeshBase()> expected = {};
};

// gtest prints a case by its name instead of dumping the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class VtkRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// A mesh written to a file and read back must equal the input with its coordinates padded to three
// columns and empty blocks dropped. Every block read back also carries no fields, no groups and
// only family 0.
TEST_P(VtkRoundTrip, CoordinatesInThreeColumnsAndBlocksInTypeOrder) {
  const auto& c = GetParam();
  TempDir dir;
  const auto m = c.mesh();
  ASSERT_FALSE(io::write(dir.path(c.file), m));
  // io::read picks the reader from the same extension that io::write used.
  const auto back = expect_mesh(io::read(dir.path(c.file)));
  EXPECT_TRUE(same_mesh(back, with_three_columns(c.expected ? c.expected() : m)));
  for (const auto& [t, b] : back.element_blocks) {
    EXPECT_TRUE(b.fields.empty());
    EXPECT_TRUE(b.groups->empty());
    for (auto f : b.families.to_vec()) EXPECT_EQ(f, 0u);
  }
}

UMeshBase line_mesh() {
  // The coordinates have one column, so the read must pad them with two zero columns.
  UMeshBase m(f64s({3, 1}, {0.5, -1, 2}));
  m.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {0, 1, 1, 2})));
  m.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({1, 1}, {2})));
  return m;
}

// Three columns stored column by column: written row by row all the same.
UMeshBase column_major_mesh() {
  auto m = vtk_sample_mesh();
  // The transpose of the 3×6 array is a 6×3 view that is not in standard layout. Row i is column i
  // of the literal, giving the points (0,0,0), (1,0,0), (0,1,0), (0,0,1), (1,1,1), (2,0,0).
  m.coords = f64s({3, 6}, {0, 1, 0, 0, 1, 2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0}).transposed();
  EXPECT_FALSE(m.coords.is_standard_layout());
  // PHED is erased so that the legacy variant of this case can be written at all.
  m.element_blocks.erase(ElementType::PHED);
  return m;
}

UMeshBase solids() {
  // Nine nodes: the eight cube corners, then node 8 at (2,2,2) as the apex of the poly cells.
  UMeshBase m(f64s({9, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 2, 2, 2}));
  m.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, u64s({1, 4}, {0, 1, 3, 4})));
  m.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8, u64s({1, 8}, {0, 1, 2, 3, 4, 5, 6, 7})));
  // A poly block of every shape the face separators allow: empty, separators only, empty faces.
  m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_poly(ElementType::PHED,
                                                                         ArrayU64::from_vec({0, 1, 8, S, 1, 2, 8, S, 2, 0, 8, S, 0, 2, 1,
                                                                                             S, S, 3, 4, S, 5}),
                                                                         ArrayU64::from_vec({15, 15, 16, 21})));
  // A TRI6 block with zero rows; written non-empty, TRI6 is refused for VTK, as
  // RefusalsTouchNoFile shows.
  m.element_blocks.emplace(ElementType::TRI6, ElementBlockBase::new_regular(ElementType::TRI6, ArrayU64(Shape{0, 6})));
  return m;
}

// `solids` as a read gives it back: empty faces are not written, so a row of separators only is
// the empty row and a stray separator is gone.
UMeshBase solids_read_back() {
  auto m = solids();
  // The offsets 15, 15, 15, 19 show the rows as read: the separator-only row comes back empty, and
  // S 3 4 S 5 loses its leading separator and becomes 3 4 S 5.
  m.element_blocks.at(ElementType::PHED) = ElementBlockBase::new_poly(
      ElementType::PHED, ArrayU64::from_vec({0, 1, 8, S, 1, 2, 8, S, 2, 0, 8, S, 0, 2, 1, 3, 4, S, 5}),
      ArrayU64::from_vec({15, 15, 15, 19}));
  return m;
}

// Each case is named after its `name` field, so failures read like
// "Meshes/VtkRoundTrip.X/solids_xml".
INSTANTIATE_TEST_SUITE_P(
    Meshes, VtkRoundTrip,
    ::testing::Values(RoundTripCase{"planar_legacy", two_tris_and_a_quad, "m.vtk"},
                      RoundTripCase{"planar_xml", two_tris_and_a_quad, "m.vtu"},
                      RoundTripCase{"line_legacy", line_mesh, "m.vtk"}, RoundTripCase{"line_xml", line_mesh, "m.vtu"},
                      RoundTripCase{"column_major_legacy", column_major_mesh, "m.vtk"},
                      RoundTripCase{"column_major_xml", column_major_mesh, "m.vtu"},
                      RoundTripCase{"polyhedra_xml", vtk_sample_mesh, "m.vtu"},
                      RoundTripCase{"solids_xml", solids, "m.vtu", solids_read_back},
                      // An empty polyhedron block holds nothing a legacy file cannot.
                      RoundTripCase{"empty_polyhedra_legacy",
                                    [] {
                                      auto m = example_triangle();
                                      // The PHED block is created with empty data and empty
                                      // offsets.
                                      m.element_blocks.emplace(ElementType::PHED, ElementBlockBase::new_poly(ElementType::PHED, ArrayU64::from_vec({}), ArrayU64::from_vec({})));
                                      return m;
                                    },
                                    "m.vtk"},
                      RoundTripCase{"no_cells_legacy", [] { return UMeshBase(f64s({2, 3}, {1, 2, 3, 4, 5, 6})); }, "m.vtk"},
                      RoundTripCase{"no_points_xml", [] { return UMeshBase(f64s({0, 3}, {})); }, "m.vtu"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VtkRoundTrip, FieldsFamiliesAndGroupsStayBehind) {
  TempDir dir;
  const auto m = example_triangle();
  // The same mesh goes through both the legacy and the XML extension in one temporary directory.
  for (const char* file : {"t.vtk", "t.vtu"}) {
    ASSERT_FALSE(io::write(dir.path(file), m));
    const auto back = expect_mesh(io::read(dir.path(file)));
    EXPECT_TRUE(same_mesh(back, with_three_columns(m))) << file;
  }
}

// This is the printed form of the Encode error that the legacy writer gives for any mesh holding
// PHED.
constexpr const char* kNoLegacyPolyhedra =
    R"(Encode("Legacy VTK files cannot hold polyhedra (PHED): write a .vtu or .vtkhdf file instead"))";

// Each refused write must return its exact printed error, and the directory must still be empty
// afterwards, so no refusal leaves a partial file.
TEST(VtkWrite, RefusalsTouchNoFile) {
  TempDir dir;
  auto tri6 = two_tris_and_a_quad();
  tri6.element_blocks.emplace(ElementType::TRI6, ElementBlockBase::new_regular(ElementType::TRI6, u64s({1, 6}, {0, 1, 2, 3, 4, 5})));
  auto seg3 = line_mesh();
  seg3.element_blocks.emplace(ElementType::SEG3, ElementBlockBase::new_regular(ElementType::SEG3, u64s({1, 3}, {0, 1, 2})));
  const std::pair<std::function<std::optional<VelkranIOError>()>, const char*> cases[] = {
      {[&] { return io::write(dir.path("a.vtk"), tri6); }, R"(Encode("Unsupported element type for VTK: TRI6"))"},
      {[&] { return io::write(dir.path("a.vtu"), seg3); }, R"(Encode("Unsupported element type for VTK: SEG3"))"},
      {[&] { return io::write(dir.path("a.VTK"), example_triangle()); }, R"(Encode("Unknown file extension: \"VTK\""))"},
      {[&] { return io::write(dir.path("a.Vtu"), example_triangle()); }, R"(Encode("Unknown file extension: \"Vtu\""))"},
      {[&] { return io::write(dir.path("p.vtk"), vtk_sample_mesh()); }, kNoLegacyPolyhedra},
      {[&] {
         // The PHED refusal also comes from write_to with a memory sink, where no file path is
         // involved.
         io::TextSink sink;
         return io::vtk_io::write_to(sink, vtk::Form::Legacy, vtk_sample_mesh());
       },
       kNoLegacyPolyhedra},
  };
  for (const auto& [call, text] : cases) {
    const auto err = call();
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(debug_string(*err), text);
  }
  // dir.path("") is the temporary directory itself.
  EXPECT_TRUE(fs::is_empty(dir.path("")));
}

// These meshes make the writer stop rather than return an error; stop_text runs the call and
// returns the stop's text.
TEST(VtkWrite, StopsForMeshesNoVtkFileHolds) {
  TempDir dir;
  UMeshBase four(f64s({1, 4}, {1, 2, 3, 4}));
  // The mesh has four coordinate columns, which no VTK file can hold.
  EXPECT_EQ(stop_text([&] { io::write(dir.path("a.vtu"), four); }), "Only 3D meshes are supported for VTK export");
  // The legacy cell list holds 32-bit integers: no node beyond them.
  UMeshBase far(f64s({1, 3}, {0, 0, 0}));
  // Node 1 << 32 = 4294967296 is one past the largest 32-bit unsigned value, so it cannot go into
  // the legacy cell list, and the stop text names it.
  far.element_blocks.emplace(ElementType::VERTEX, ElementBlockBase::new_regular(ElementType::VERTEX, u64s({1, 1}, {1ull << 32})));
  EXPECT_NE(stop_text([&] { io::write(dir.path("f.vtk"), far); }).find("4294967296"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path("")));
}

TEST(VtkWrite, FileLayerFailuresAreEncodeErrors) {
  TempDir dir;
  // The parent directories do not exist, and the OS error is reported through the Encode variant.
  const auto err = io::write(dir.path("no/such/m.vtu"), example_triangle());
  ASSERT_TRUE(err);
  EXPECT_EQ(debug_string(*err), R"x(Encode("IO error: No such file or directory (os error 2)"))x");
}

struct ReadFailure {
  const char* name;
  const char* file;
  std::string content;
  std::string error;  // the printed error, or "stop: " and the stop's text
};

void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }

class VtkReadFailure : public ::testing::TestWithParam<ReadFailure> {};

// The content is written with the given extension and read back. A stop, if one happens, replaces
// the error text with "stop: " and the stop's message, so one expected string covers both
// outcomes.
TEST_P(VtkReadFailure, ErrorOrStop) {
  const auto& c = GetParam();
  TempDir dir;
  write_file(dir.path(c.file), c.content);
  std::string got;
  const auto stopped = stop_text([&] { got = error_text(io::read(dir.path(c.file))); });
  // "<no stop>" is the text stop_text gives when the call finished normally.
  if (stopped != "<no stop>") got = "stop: " + stopped;
  EXPECT_EQ(got, c.error);
}

// An ASCII legacy header of version 4.2 that the cases below complete with their own sections.
const std::string kLegacyHead = "# vtk DataFile Version 4.2\nvtk output\nASCII\nDATASET UNSTRUCTURED_GRID\n";

INSTANTIATE_TEST_SUITE_P(
    Files, VtkReadFailure,
    ::testing::Values(
        ReadFailure{"float_points", "m.vtk",
                    kLegacyHead + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nCELLS 1 4\n3 0 1 2\nCELL_TYPES 1\n5\n",
                    R"(Parse("Expected f64 point coordinates"))"},
        ReadFailure{"wedge", "m.vtk",
                    kLegacyHead + "POINTS 6 double\n0 0 0 1 0 0 0 1 0 0 0 1 1 0 1 0 1 1\nCELLS 2 11\n3 0 1 2\n6 0 1 2 3 4 5\n"
                                  "CELL_TYPES 2\n5\n13\n",
                    R"(MalformedFile("Unsupported VTK element code 13"))"},
        ReadFailure{"wedge_xml", "m.vtu",
                    "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece NumberOfPoints=\"0\" NumberOfCells=\"1\"><Cells>"
                    "<DataArray type=\"Int32\" Name=\"connectivity\"/><DataArray type=\"Int32\" Name=\"offsets\">0</DataArray>"
                    "<DataArray type=\"UInt8\" Name=\"types\">13</DataArray></Cells></Piece></UnstructuredGrid></VTKFile>",
                    R"(MalformedFile("Unsupported VTK element code 13"))"},
        ReadFailure{"no_vtk_cell_code", "m.vtk", kLegacyHead + "POINTS 0 double\nCELLS 1 1\n0\nCELL_TYPES 1\n200\n",
                    R"(Parse("Parse error: \"cell 0 has the type 200, which is no VTK cell type at byte 115\""))"},
        ReadFailure{"polydata", "m.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 0 float\n",
                    "stop: Wrong vtk data type"},
        ReadFailure{"field_data", "m.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nFIELD FieldData 0\n", "stop: Wrong vtk data type"},
        ReadFailure{"image_data", "m.vtu", "<VTKFile type=\"ImageData\"><ImageData/></VTKFile>", "stop: Wrong vtk data type"},
        ReadFailure{"no_piece", "m.vtu", "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid/></VTKFile>",
                    "stop: index out of bounds: piece index 0 but the length is 0"},
        ReadFailure{"four_node_triangle", "m.vtk", kLegacyHead + "POINTS 4 double\n0 0 0 1 0 0 0 1 0 1 1 0\nCELLS 1 5\n4 0 1 2 3\nCELL_TYPES 1\n5\n",
                    "stop: Connectivity length does not match the number of nodes for element type TRI3"},
        ReadFailure{"node_outside", "m.vtk", kLegacyHead + "POINTS 3 double\n0 0 0 1 0 0 0 1 0\nCELLS 1 4\n3 0 1 7\nCELL_TYPES 1\n5\n",
                    R"(Parse("TRI3 connectivity refers to node 7 but the mesh has 3 nodes"))"},
        ReadFailure{"points_no_multiple_of_three", "m.vtu",
                    "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece NumberOfPoints=\"4\" NumberOfCells=\"0\"><Points>"
                    "<DataArray type=\"Float64\" NumberOfComponents=\"1\">1 2 3 4</DataArray></Points></Piece></UnstructuredGrid></VTKFile>",
                    "InvalidLayout(ShapeError/IncompatibleShape: incompatible shapes)"},
        ReadFailure{"upper_case_extension", "m.VTK", kLegacyHead, R"(Parse("Unknown file extension: \"VTK\""))"},
        ReadFailure{"xml_syntax", "m.vtu", "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid>",
                    R"(Parse("XML error: Start-end tags mismatch at byte 50"))"},
        ReadFailure{"not_vtk", "m.vtk", "solid cube\n", R"(Parse("Parse error: \"not a VTK legacy file (no '# vtk DataFile Version' line) at byte 11\""))"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file on read is reported as Parse for both extensions, while a write to a missing
// directory is Encode.
TEST(VtkRead, MissingFileIsAParseError) {
  TempDir dir;
  EXPECT_EQ(error_text(io::read(dir.path("none.vtu"))), R"x(Parse("IO error: No such file or directory (os error 2)"))x");
  EXPECT_EQ(error_text(io::read(dir.path("none.vtk"))), R"x(Parse("IO error: No such file or directory (os error 2)"))x");
}
