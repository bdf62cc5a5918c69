// Reading VTK files in every form a writer may choose, and refusing corrupt ones with an error
// value: never a crash, an out-of-bounds read or an allocation the file cannot back.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "io/vtk/vtk_io.h"
#include "io_fixtures.h"
#include "vtk_fixtures.h"

using namespace velkran::testing;
using velkran::io::VelkranIOError;
namespace io = velkran::io;
namespace vtk = velkran::io::vtk;
using Codec = vtk::Codec;
using Format = VtuLayout::Format;

namespace {

// Binary values are returned as big-endian bytes. ASCII values are returned as numbers separated
// by spaces, and unary + makes 8-bit types print as numbers instead of characters.
template <class T>
std::string values(const std::vector<T>& v, bool binary) {
  if (binary) return be_bytes(v);
  std::ostringstream s;
  for (std::size_t i = 0; i < v.size(); ++i) s << (i ? " " : "") << +v[i];
  return s.str();
}

// Six points, 18 doubles: (0,0,0), (1,0,0), (0,1,0), (0,0,1), (1,1,1), (2,0,0).
const std::vector<double> kPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 2, 0, 0};
// The sample's cells in VTK order (triangle, quad, polyhedron, polygon, polyhedron); each
// polyhedron is its face stream.
const std::vector<std::vector<std::int64_t>> kCells = {
    {0, 1, 2},
    {0, 1, 4, 2},
    {4, 3, 0, 2, 1, 3, 0, 1, 3, 3, 1, 2, 3, 3, 2, 0, 3},
    {0, 1, 5, 4},
    {4, 3, 1, 5, 4, 3, 1, 4, 3, 3, 5, 3, 4, 3, 1, 3, 5},
};
// The VTK codes for triangle 5, quad 9, polyhedron 42 and polygon 7, in the order of kCells.
const std::vector<std::int32_t> kTypes = {5, 9, 42, 7, 42};

struct LegacyCase {
  const char* name;
  bool v5, binary, decorated;
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

// Four strings as VTK writes them: escaped lines in ASCII; in binary, each behind a length whose
// top two bits give its width (VTK takes the smallest, a reader must take any).
std::string string_values(bool binary) {
  // The ASCII form has four lines: "a%20b", where "%20" escapes the space of "a b", seventy x's,
  // an empty line, and "x".
  if (!binary) return "a%20b\n" + std::string(70, 'x') + "\n\nx\n";
  // The binary form holds the same four strings, each behind its own length prefix.
  return "\xC3" "a b" + std::string("\x80\x46") + std::string(70, 'x') + std::string("\x40\x00\x00\x00", 4) +
         std::string("\x00\x00\x00\x00\x00\x00\x00\x01", 8) + "x\n";
}

// The sample mesh as a legacy file; `decorated` adds FIELD and METADATA sections and point and
// cell data, which the reader skips.
std::string legacy_sample(const LegacyCase& c, std::size_t padding = 0) {
  // The mesh sections are always the same; only the header version, the encoding and the optional
  // extras vary with the case.
  const bool b = c.binary;
  std::string s = std::string("# vtk DataFile Version ") + (c.v5 ? "5.1" : "4.2") + "\nvtk output\n" + (b ? "BINARY" : "ASCII") +
                  "\nDATASET UNSTRUCTURED_GRID\n";
  if (c.decorated) {
    // FIELD FieldData 4 has four arrays: a double, a NULL_ARRAY entry, two ints, and two string
    // tuples whose METADATA block comes before the strings.
    s += "FIELD FieldData 4\nTimeValue 1 1 double\n" + values<double>({1.5}, b) + "\nNULL_ARRAY\nLabels 2 1 int\n" +
         values<std::int32_t>({7, 8}, b) + "\nMETADATA\nINFORMATION 0\n\nNames 2 2 string\n" + string_values(b);
  }
  // Padding of `padding` doubles, all 0.25, placed before POINTS, pushes every mesh section far
  // into the file.
  if (padding > 0) s += "FIELD Padding 1\nlots 1 " + std::to_string(padding) + " double\n" + values(std::vector<double>(padding, 0.25), b) + "\n";
  s += "POINTS 6 double\n" + values(kPoints, b) + "\n";
  // A METADATA block after POINTS, with an INFORMATION entry and its DATA line, that the reader
  // must step over.
  if (c.decorated) s += "METADATA\nINFORMATION 1\nNAME L2_NORM_RANGE LOCATION vtkDataArray\nDATA 2 0 1.73205 \n\n";
  // Version 5.1 splits the cell list into OFFSETS, one value per cell plus a leading 0, and
  // CONNECTIVITY.
  if (c.v5) {
    std::vector<std::int64_t> offsets = {0}, conn;
    for (const auto& cell : kCells) {
      conn.insert(conn.end(), cell.begin(), cell.end());
      offsets.push_back(static_cast<std::int64_t>(conn.size()));
    }
    // "CELLS 6 45" counts the six offsets and the 3 + 4 + 17 + 4 + 17 = 45 connectivity values.
    s += "CELLS 6 45\nOFFSETS vtktypeint64\n" + values(offsets, b) + "\nCONNECTIVITY vtktypeint64\n" + values(conn, b) + "\n";
  } else {
    std::vector<std::int32_t> list;
    for (const auto& cell : kCells) {
      list.push_back(static_cast<std::int32_t>(cell.size()));
      list.insert(list.end(), cell.begin(), cell.end());
    }
    // Version 4 puts each cell's size before its values: 45 values plus 5 sizes gives "CELLS 5
    // 50".
    s += "CELLS 5 50\n" + values(list, b) + "\n";
  }
  s += "CELL_TYPES 5\n" + values(kTypes, b) + "\n";
  // Cell data is five floats under a SCALARS header.
  if (c.decorated) s += "CELL_DATA 5\nSCALARS s float\nLOOKUP_TABLE default\n" + values<float>({1, 2, 3, 4, 5}, b) + "\n";
  return s;
}

class LegacyForms : public ::testing::TestWithParam<LegacyCase> {};

}  // namespace

TEST_P(LegacyForms, ReadTheSampleMesh) {
  const auto file = legacy_sample(GetParam());
  // The reader must give the sample mesh from every version, encoding and decoration combination.
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Legacy)), vtk_sample_mesh()));
  if (!GetParam().binary) {
    // Windows line ends and lower-case keywords read the same.
    std::string crlf;
    // Each '\n' becomes "\r\n", including those inside the data lines.
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const char* key : {"POINTS", "CELLS", "CELL_TYPES", "DATASET", "UNSTRUCTURED_GRID", "ASCII"}) {
      std::string lower(key);
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
      // Only occurrences followed by a space are lowered, and the search restarts one past each
      // match so that every occurrence is visited.
      for (auto at = crlf.find(std::string(key) + " "); at != std::string::npos; at = crlf.find(std::string(key) + " ", at + 1)) {
        crlf.replace(at, lower.size(), lower);
      }
    }
    EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(crlf, vtk::Form::Legacy)), vtk_sample_mesh()));
  }
}

// Files larger than the reader's window: text and binary arrays cross its edges.
TEST(LegacyRead, FilesAreStreamedAcrossTheReadWindow) {
  TempDir dir;
  // The three files are: version 5 binary, version 4 ASCII and version 4 binary, all decorated.
  for (const auto& c : {LegacyCase{"", true, true, true}, LegacyCase{"", false, false, true}, LegacyCase{"", false, true, true}}) {
    const auto file = legacy_sample(c, 100003);
    write_file(dir.path("big.vtk"), file);
    EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read(dir.path("big.vtk"))), vtk_sample_mesh()));
    EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Legacy)), vtk_sample_mesh()));
    // Cut inside the binary points, the file is refused.
    write_file(dir.path("cut.vtk"), file.substr(0, file.find("POINTS") + 40));
    // The cut file is refused and its error says the data ended early.
    EXPECT_NE(error_text(io::vtk_io::read(dir.path("cut.vtk"))).find("the data ends"), std::string::npos);
  }
}

// Six cases: both versions in both encodings, plus one decorated ASCII version 4 file and one
// decorated binary version 5 file.
INSTANTIATE_TEST_SUITE_P(Versions, LegacyForms,
                         ::testing::Values(LegacyCase{"ascii_4", false, false, false}, LegacyCase{"binary_4", false, true, false},
                                           LegacyCase{"ascii_5", true, false, false}, LegacyCase{"binary_5", true, true, false},
                                           LegacyCase{"ascii_4_decorated", false, false, true},
                                           LegacyCase{"binary_5_decorated", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- XML: every encoding ------------------------------------------------------------------------

namespace {

using XmlParams = std::tuple<Format, std::optional<Codec>, bool, bool>;

// Builds names such as "raw_zlib_h32_le" from the format, the codec (or "plain"), the header width
// and the byte order.
std::string xml_name(const ::testing::TestParamInfo<XmlParams>& info) {
  const auto [format, codec, header64, big] = info.param;
  const char* f = format == Format::Binary ? "inline" : format == Format::AppendedRaw ? "raw" : "appended64";
  const char* c = !codec ? "plain" : *codec == Codec::ZLib ? "zlib" : *codec == Codec::LZ4 ? "lz4" : "lzma";
  return std::string(f) + "_" + c + (header64 ? "_h64" : "_h32") + (big ? "_be" : "_le");
}

class XmlEncodings : public ::testing::TestWithParam<XmlParams> {};

}  // namespace

TEST_P(XmlEncodings, ReadTheSampleMesh) {
  const auto [format, codec, header64, big] = GetParam();
  VtuLayout layout{format, header64, big, codec, 32};
  // The piece declares 6 points and 5 cells, which matches sample_vtu_arrays.
  const auto file = vtu_file(layout, sample_vtu_arrays(), 6, 5);
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Xml)), vtk_sample_mesh()));
}

// 3 formats × 4 codec choices × 2 header widths × 2 byte orders = 48 files, each of which must
// give the sample mesh.
INSTANTIATE_TEST_SUITE_P(All, XmlEncodings,
                         ::testing::Combine(::testing::Values(Format::Binary, Format::AppendedRaw, Format::AppendedBase64),
                                            ::testing::Values(std::nullopt, Codec::ZLib, Codec::LZ4, Codec::LZMA),
                                            ::testing::Bool(), ::testing::Bool()),
                         xml_name);

// Zero points and zero cells must read as an empty three-column mesh in the legacy form and in
// each of the 12 XML format and codec combinations.
TEST(VtkRead, EmptyArraysInEveryForm) {
  const UMeshBase empty(f64s({0, 3}, {}));
  // The counts are 0, so each binary section has no bytes between its header line and the blank
  // line.
  const std::string legacy = "# vtk DataFile Version 4.2\nx\nBINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 0 double\n\nCELLS 0 0\n\nCELL_TYPES 0\n\n";
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(legacy, vtk::Form::Legacy)), empty));
  const std::vector<VtuArray> arrays = {vtu_array<double>("type=\"Float64\" NumberOfComponents=\"3\"", {}),
                                        vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"", {}),
                                        vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {}),
                                        vtu_array<std::uint8_t>("type=\"UInt8\" Name=\"types\"", {})};
  for (const auto format : {Format::Binary, Format::AppendedRaw, Format::AppendedBase64}) {
    for (const auto codec : {std::optional<Codec>(), std::optional(Codec::ZLib), std::optional(Codec::LZ4), std::optional(Codec::LZMA)}) {
      // Uncompressed cases have no blocks at all, and compressed cases have no values to compress.
      const auto file = vtu_file(VtuLayout{format, false, false, codec}, arrays, 0, 0);
      EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Xml)), empty));
    }
  }
}

// ASCII arrays are read alongside an ignored PointData array and an InformationKey inside the
// points array. The offsets are Float32, the numbers are written as "1e0", "+1" and "-0", and a
// second piece adds one point.
TEST(XmlRead, AsciiArraysBesideInformationKeys) {
  const std::string file = R"(<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="2.3" byte_order="LittleEndian">
  <UnstructuredGrid>
    <Piece NumberOfPoints="3" NumberOfCells="2">
      <PointData><DataArray type="Float32" Name="T" format="ascii">1 2 3</DataArray></PointData>
      <Points>
        <DataArray type="Float64" Name="Points" NumberOfComponents="3" format="ascii">
          0 0 0 1e0 0 0
          0 +1 -0
          <InformationKey name="L2_NORM_RANGE" location="vtkDataArray" length="2"><Value index="0">0</Value></InformationKey>
        </DataArray>
      </Points>
      <Cells>
        <DataArray type="Int32" Name="connectivity" format="ascii">0 1 2 0 1</DataArray>
        <DataArray type="Float32" Name="offsets" format="ascii">3 5</DataArray>
        <DataArray type="UInt8" Name="types" format="ascii">5 3</DataArray>
      </Cells>
    </Piece>
    <Piece NumberOfPoints="1" NumberOfCells="0"><Points><DataArray type="Float64" NumberOfComponents="3">9 9 9</DataArray></Points></Piece>
  </UnstructuredGrid>
</VTKFile>
)";
  // The node from the second piece comes after the first piece's three nodes, and "-0" is kept as
  // negative zero.
  UMeshBase expected(f64s({4, 3}, {0, 0, 0, 1, 0, 0, 0, 1, -0.0, 9, 9, 9}));
  // Cell type 3 (a VTK line) becomes SEG2, covering nodes 0 and 1.
  expected.element_blocks.emplace(ElementType::SEG2, ElementBlockBase::new_regular(ElementType::SEG2, u64s({1, 2}, {0, 1})));
  expected.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Xml)), expected));
}

namespace {

// The sample's arrays with the polyhedra in another form than VTK's face stream.
std::vector<VtuArray> with_face_tables() {
  // The first four sample arrays (points, connectivity, offsets, types) are kept, and the faces
  // and faceoffsets arrays are replaced by a face table.
  auto arrays = sample_vtu_arrays();
  arrays.resize(4);
  arrays.push_back(vtu_array<std::int64_t>("type=\"Int64\" Name=\"face_connectivity\"",
                                           {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3, 1, 5, 4, 1, 4, 3, 5, 3, 4, 1, 3, 5}));
  // Face ends 3, 6, ..., 24 cut the connectivity into eight triangular faces.
  arrays.push_back(vtu_array<std::int64_t>("type=\"Int64\" Name=\"face_offsets\"", {3, 6, 9, 12, 15, 18, 21, 24}));
  arrays.push_back(vtu_array<std::int64_t>("type=\"Int64\" Name=\"polyhedron_to_faces\"", {0, 1, 2, 3, 4, 5, 6, 7}));
  // The ends per cell: cells 0, 1 and 3 own no faces, cell 2 owns faces 0 to 3, and cell 4 owns
  // faces 4 to 7.
  arrays.push_back(vtu_array<std::int64_t>("type=\"Int64\" Name=\"polyhedron_offsets\"", {0, 0, 4, 4, 8}));
  return arrays;
}

std::vector<VtuArray> with_separator_rows() {
  // The face arrays are dropped and each polyhedron's connectivity row lists its faces with S
  // between them.
  constexpr std::uint64_t S = kFaceSeparator;
  auto arrays = sample_vtu_arrays();
  arrays.resize(4);
  arrays[1] = vtu_array<std::uint64_t>("type=\"UInt64\" Name=\"connectivity\"",
                                       {0, 1, 2, 0, 1, 4, 2, 0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 2, 0, 3, 0, 1, 5, 4,
                                        1, 5, 4, S, 1, 4, 3, S, 5, 3, 4, S, 1, 3, 5});
  // The row ends are: triangle 3, quad 7, a 15-value polyhedron to 22, polygon 26, and another
  // 15-value polyhedron to 41.
  arrays[2] = vtu_array<std::uint64_t>("type=\"UInt64\" Name=\"offsets\"", {3, 7, 22, 26, 41});
  return arrays;
}

}  // namespace

TEST(XmlRead, PolyhedraInEveryForm) {
  // The same mesh must come back from the face stream, from the face table, and from the separator
  // rows.
  for (const auto& arrays : {sample_vtu_arrays(), with_face_tables(), with_separator_rows()}) {
    const auto file = vtu_file(VtuLayout{}, arrays, 6, 5);
    // The last array's attributes name which form failed.
    EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Xml)), vtk_sample_mesh())) << arrays.back().attributes;
  }
}

namespace {

// The file of `files[0]` with the pieces of every file in turn (arrays inline, so that each piece
// carries its own data).
std::string with_pieces_of(const std::vector<std::string>& files) {
  // Cuts out the text from a file's first "<Piece" to the end of its first "</Piece>".
  const auto piece_of = [](const std::string& f) {
    const auto at = f.find("<Piece");
    return f.substr(at, f.find("</Piece>") + std::strlen("</Piece>") - at);
  };
  std::string pieces;
  for (const auto& f : files) pieces += piece_of(f);
  auto out = files[0];
  // Replaces the first file's piece with all the pieces joined together. This works only because
  // the arrays are inline, since appended offsets would point into the first file's data.
  return out.replace(out.find("<Piece"), piece_of(out).size(), pieces);
}

// The sample mesh `times` over, each copy's nodes numbered after those of the copies before it.
UMeshBase repeated_sample(std::size_t times) {
  const auto one = vtk_sample_mesh();
  const std::size_t n = one.num_nodes();
  std::vector<double> xyz;
  for (std::size_t k = 0; k < times; ++k) {
    const auto c = one.coords.to_vec();
    xyz.insert(xyz.end(), c.begin(), c.end());
  }
  UMeshBase out(f64s({n * times, 3}, xyz));
  for (const auto& [t, b] : one.element_blocks) {
    const bool poly = !b.connectivity.is_regular();
    const auto data = poly ? b.connectivity.poly().data.to_vec() : b.connectivity.regular().to_vec();
    velkran::mesh::ArrayBuffer<std::uint64_t> all, ends;
    for (std::size_t k = 0; k < times; ++k) {
      for (auto v : data) all.push_back(v == kFaceSeparator ? v : v + k * n);
      if (!poly) continue;
      for (auto e : b.connectivity.poly().offsets.to_vec()) ends.push_back(e + k * data.size());
    }
    out.element_blocks.emplace(t, poly ? ElementBlockBase::new_poly(t, ArrayU64::from_vec(all), ArrayU64::from_vec(ends))
                                       : ElementBlockBase::new_regular(t, ArrayU64(Shape{b.len() * times, data.size() / b.len()}, all)));
  }
  return out;
}

// Binary inline zlib with 32-bit little-endian headers. It is inline so that with_pieces_of can
// move whole pieces.
const VtuLayout kInlineZlib{Format::Binary, false, false, Codec::ZLib};

}  // namespace

// Every piece is read, whichever form its polyhedra take; an empty piece adds nothing.
TEST(XmlRead, PiecesJoinIntoOneMesh) {
  const std::vector<VtuArray> empty = {vtu_array<double>("type=\"Float64\" NumberOfComponents=\"3\"", {}),
                                       vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"", {}),
                                       vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {}),
                                       vtu_array<std::uint8_t>("type=\"UInt8\" Name=\"types\"", {})};
  // Three non-empty pieces, each using a different polyhedron form, with an empty piece between
  // them. The empty piece shifts no numbering, so the result is three copies.
  const auto file = with_pieces_of({vtu_file(kInlineZlib, sample_vtu_arrays(), 6, 5), vtu_file(kInlineZlib, empty, 0, 0),
                                    vtu_file(kInlineZlib, with_face_tables(), 6, 5), vtu_file(kInlineZlib, with_separator_rows(), 6, 5)});
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(file, vtk::Form::Xml)), repeated_sample(3)));
}

// VTK gives a piece without points a Float32 points array whatever the other pieces hold, and an
// empty legacy grid "POINTS 0 float": with no coordinate in them, they read as nothing. Points
// that are there must still be Float64 ("float_points_in_a_later_piece" below).
TEST(VtkRead, PointsHoldingNoValuesMayBeFloat32) {
  const std::vector<VtuArray> empty = {vtu_array<float>("type=\"Float32\" NumberOfComponents=\"3\"", {}),
                                       vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"", {}),
                                       vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {}),
                                       vtu_array<std::uint8_t>("type=\"UInt8\" Name=\"types\"", {})};
  const auto empty_piece = vtu_file(kInlineZlib, empty, 0, 0);
  const auto sample = vtu_file(kInlineZlib, sample_vtu_arrays(), 6, 5);
  // A leading empty Float32 piece adds no nodes and does not make the Float64 points that follow
  // unacceptable.
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(with_pieces_of({empty_piece, sample}), vtk::Form::Xml)),
                        repeated_sample(1)));
  // Sample, empty piece, sample gives two copies, and the second copy's nodes continue right after
  // the first copy's.
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(with_pieces_of({sample, empty_piece, sample}), vtk::Form::Xml)),
                        repeated_sample(2)));
  const UMeshBase nothing(f64s({0, 3}, {}));
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(empty_piece, vtk::Form::Xml)), nothing));
  // "POINTS 0 float" reads as an empty mesh, while "POINTS 3 float" is refused among the read
  // failures.
  const std::string legacy = "# vtk DataFile Version 5.1\nvtk output\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 0 float\n\n";
  EXPECT_TRUE(same_mesh(expect_mesh(io::vtk_io::read_bytes(legacy, vtk::Form::Legacy)), nothing));
}

// ---- corrupt files ------------------------------------------------------------------------------

namespace {

// `error` only has to appear somewhere in the printed error, and `variant` is checked as its
// prefix.
struct Corrupt {
  const char* name;
  vtk::Form form;
  std::string bytes;
  std::string error;                 // a piece of the printed error
  const char* variant = "Parse(";  // how the printed error starts
};

void PrintTo(const Corrupt& c, std::ostream* os) { *os << c.name; }

class CorruptFiles : public ::testing::TestWithParam<Corrupt> {};

// Writes the low `width` bytes of `word` at `at`, least significant byte first, to match the
// little-endian headers of the layouts used here.
void put_word(std::vector<std::uint8_t>& v, std::size_t at, std::uint64_t word, std::size_t width = 4) {
  for (std::size_t k = 0; k < width; ++k) v[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
}

// A file of the sample mesh whose array `index` has its blob changed by `change`; the piece may
// claim more points than the sample's six.
std::string tampered(VtuLayout layout, std::size_t index, std::function<void(VtuBlob&)> change, std::size_t points = 6) {
  return vtu_file(layout, sample_vtu_arrays(), points, 5, [&](std::size_t i, VtuBlob& b) {
    if (i == index) change(b);
  });
}

// The points' header claiming blocks of 1 GiB: within the room of a piece of a billion points,
// far beyond that of the sample's six.
void gigabyte_blocks(VtuBlob& b) { put_word(b.header, 4, 0x40000000), put_word(b.header, 8, 0x40000000 - 8); }
// A billion points give 24e9 bytes of room, so the 5368709112 declared bytes pass the room check
// and the later checks must catch the lie.
constexpr std::size_t kManyPoints = 1000000000;

// The points' header claiming 8 bytes in the last block, which holds 16.
void short_last_block(VtuBlob& b) { put_word(b.header, 8, 8); }

// Replaces one sample array and writes the file with the default layout.
std::string with_array(std::size_t index, VtuArray array) {
  auto arrays = sample_vtu_arrays();
  arrays[index] = std::move(array);
  return vtu_file(VtuLayout{}, arrays, 6, 5);
}

// Appended raw data with 32-bit little-endian headers, with no compression or with each of the
// three codecs.
const VtuLayout kRaw{Format::AppendedRaw, false, false, std::nullopt};
const VtuLayout kZlib{Format::AppendedRaw, false, false, Codec::ZLib};
const VtuLayout kLz4{Format::AppendedRaw, false, false, Codec::LZ4};
const VtuLayout kLzma{Format::AppendedRaw, false, false, Codec::LZMA};
const std::string kHead = "# vtk DataFile Version 4.2\nx\nBINARY\nDATASET UNSTRUCTURED_GRID\n";
// A version 5.1 ASCII header that already holds one point, ready for a cell section to follow.
const std::string kHead5 = "# vtk DataFile Version 5.1\nx\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 1 double\n0 0 0\n";

// The first </DataArray> closes the points array, and erasing the 19 characters just before it
// truncates that array's base64 text.
std::string truncated_base64() {
  auto file = vtu_file(VtuLayout{}, sample_vtu_arrays(), 6, 5);
  const auto at = file.find("</DataArray>");
  return file.erase(at - 20, 19);
}

}  // namespace

// The corrupt bytes must give an error value and never a stop. The test asserts no stop first so
// that the text checks run only on a real error.
TEST_P(CorruptFiles, GiveAnErrorValue) {
  const auto& c = GetParam();
  std::string text;
  const auto stopped = stop_text([&] { text = error_text(io::vtk_io::read_bytes(c.bytes, c.form)); });
  ASSERT_EQ(stopped, "<no stop>");
  EXPECT_NE(text.find(c.error), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(c.variant)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorruptFiles,
    ::testing::Values(
        // base64
        Corrupt{"truncated_base64", vtk::Form::Xml, truncated_base64(), "Load error: array 'Points'"},
        Corrupt{"base64_bad_character", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(VtuLayout{}, sample_vtu_arrays(), 6, 5);
                  // The search string is 17 characters long, so the '*' replaces the third
                  // character of the array's base64 text.
                  f[f.find("format=\"binary\">\n") + 20] = '*';
                  return f;
                }(),
                "invalid base64 character"},
        // uncompressed headers
        Corrupt{"size_beyond_data", vtk::Form::Xml, tampered(kRaw, 0, [](VtuBlob& b) { put_word(b.header, 0, 1000); }, kManyPoints),
                "Load error"},
        Corrupt{"huge_size", vtk::Form::Xml, tampered(kRaw, 0, [](VtuBlob& b) { put_word(b.header, 0, 0xFFFFFFF0u); }, kManyPoints),
                "bytes wanted"},
        // Arrays are never larger than their piece has room for, whatever they declare.
        Corrupt{"size_beyond_piece", vtk::Form::Xml, tampered(kRaw, 1, [](VtuBlob& b) { put_word(b.header, 0, 1000); }),
                "array 'connectivity' declares 1000 bytes of data, more than the 152 its piece has room for", "MalformedFile("},
        Corrupt{"huge_size_beyond_piece", vtk::Form::Xml, tampered(kRaw, 0, [](VtuBlob& b) { put_word(b.header, 0, 0xFFFFFFF0u); }),
                "array 'Points' declares 4294967280 bytes of data, more than the 144", "MalformedFile("},
        Corrupt{"blocks_beyond_piece", vtk::Form::Xml, tampered(kZlib, 0, gigabyte_blocks),
                "array 'Points' declares 5368709112 bytes of data, more than the 144", "MalformedFile("},
        Corrupt{"points_beyond_count", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(kRaw, sample_vtu_arrays(), 6, 5);
                  // Five points leave room for 5 × 3 × 8 = 120 bytes, against the 144 that are
                  // written.
                  return f.replace(f.find("NumberOfPoints=\"6\""), 18, "NumberOfPoints=\"5\"");
                }(),
                "array 'Points' declares 144 bytes of data, more than the 120", "MalformedFile("},
        Corrupt{"ascii_beyond_count", vtk::Form::Xml,
                "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece NumberOfPoints=\"1\" NumberOfCells=\"0\"><Points>"
                "<DataArray type=\"Float64\" Name=\"Points\" NumberOfComponents=\"3\">0 0 0 1</DataArray></Points></Piece>"
                "</UnstructuredGrid></VTKFile>",
                "array 'Points' holds more than the 3 values its piece has room for", "MalformedFile("},
        Corrupt{"zlib_stream_beyond_block", vtk::Form::Xml, tampered(kZlib, 0, short_last_block),
                "block 4: a compressed block holds more than the 8 bytes its header declares", "MalformedFile("},
        Corrupt{"lz4_stream_beyond_block", vtk::Form::Xml, tampered(kLz4, 0, short_last_block),
                "block 4: a compressed block holds more than the 8 bytes its header declares", "MalformedFile("},
        Corrupt{"lzma_stream_beyond_block", vtk::Form::Xml, tampered(kLzma, 0, short_last_block),
                "block 4: a compressed block holds more than the 8 bytes its header declares", "MalformedFile("},
        Corrupt{"size_no_whole_value", vtk::Form::Xml, tampered(kRaw, 2, [](VtuBlob& b) { put_word(b.header, 0, 39); }),
                "no whole number of values"},
        Corrupt{"offset_beyond_data", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(kRaw, sample_vtu_arrays(), 6, 5);
                  const auto at = f.find("offset=\"0\"");
                  // The first array's appended offset is moved past the end of the appended data.
                  return f.replace(at, 10, "offset=\"99999\"");
                }(),
                "lies beyond"},
        Corrupt{"appended_without_data", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(kRaw, sample_vtu_arrays(), 6, 5);
                  // The appended section is cut off, so the arrays' offsets point at nothing.
                  return f.substr(0, f.find("<AppendedData")) + "</VTKFile>";
                }(),
                "no <AppendedData>"},
        Corrupt{"appended_without_underscore", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(kRaw, sample_vtu_arrays(), 6, 5);
                  // The '_' that opens the appended bytes is replaced with a space.
                  f[f.find("\n_") + 1] = ' ';
                  return f;
                }(),
                "does not start with '_'"},
        // compression headers
        Corrupt{"zlib_many_blocks", vtk::Form::Xml, tampered(kZlib, 0, [](VtuBlob& b) { put_word(b.header, 0, 0x7FFFFFFF); }),
                "the compressed block sizes"},
        Corrupt{"zlib_block_larger_than_said", vtk::Form::Xml, tampered(kZlib, 1, [](VtuBlob& b) { put_word(b.header, 4, 16); }),
                "last block is larger"},
        Corrupt{"zlib_lying_block_size", vtk::Form::Xml, tampered(kZlib, 0, gigabyte_blocks, kManyPoints),
                "holds 32 bytes, its header declares"},
        Corrupt{"zlib_compressed_size_beyond_data", vtk::Form::Xml,
                tampered(kZlib, 3, [](VtuBlob& b) { put_word(b.header, 12, 1000); }), "bytes wanted"},
        Corrupt{"zlib_garbage", vtk::Form::Xml, tampered(kZlib, 1, [](VtuBlob& b) { b.data[0] ^= 0xFF; }), "zlib"},
        Corrupt{"lz4_lying_size", vtk::Form::Xml, tampered(kLz4, 0, gigabyte_blocks, kManyPoints), "cannot hold"},
        Corrupt{"lz4_garbage", vtk::Form::Xml, tampered(kLz4, 1, [](VtuBlob& b) { b.data.assign(b.data.size(), 0xFF); }), "LZ4"},
        Corrupt{"lzma_lying_size", vtk::Form::Xml, tampered(kLzma, 0, gigabyte_blocks, kManyPoints),
                "holds 32 bytes, its header declares"},
        Corrupt{"lzma_garbage", vtk::Form::Xml, tampered(kLzma, 2, [](VtuBlob& b) { b.data[b.data.size() / 2] ^= 0x55; }),
                "LZMA"},
        // cells
        Corrupt{"offsets_backwards", vtk::Form::Xml, with_array(2, vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {3, 7, 5, 15, 19})),
                "lies outside the connectivity"},
        Corrupt{"offsets_beyond_connectivity", vtk::Form::Xml,
                with_array(2, vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {3, 7, 11, 15, 20})), "lies outside the connectivity"},
        Corrupt{"offsets_too_few", vtk::Form::Xml, with_array(2, vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {3, 7, 11, 15})),
                "offsets holds 4 values, expected 5"},
        Corrupt{"negative_node", vtk::Form::Xml,
                with_array(1, vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"",
                                                      {0, 1, -2, 0, 1, 4, 2, 0, 1, 2, 3, 0, 1, 5, 4, 1, 3, 4, 5})),
                "is negative"},
        Corrupt{"node_outside", vtk::Form::Xml,
                with_array(1, vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"",
                                                      {0, 1, 6, 0, 1, 4, 2, 0, 1, 2, 3, 0, 1, 5, 4, 1, 3, 4, 5})),
                "refers to node 6 but the mesh has 6 nodes"},
        Corrupt{"no_cell_type", vtk::Form::Xml, with_array(3, vtu_array<std::uint8_t>("type=\"UInt8\" Name=\"types\"", {5, 9, 42, 7, 99})),
                "no VTK cell type"},
        Corrupt{"points_count", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(VtuLayout{}, sample_vtu_arrays(), 6, 5);
                  // Seven points would need 21 values, but the array holds 18.
                  return f.replace(f.find("NumberOfPoints=\"6\""), 18, "NumberOfPoints=\"7\"");
                }(),
                "the points hold 18 values for 7 points"},
        Corrupt{"face_stream_lies", vtk::Form::Xml,
                with_array(4, vtu_array<std::int64_t>("type=\"Int64\" Name=\"faces\"", {4, 3, 0, 2, 1, 3, 0, 1, 3, 3, 1, 2, 3, 9, 2, 0, 3,  //
                                                                                         4, 3, 1, 5, 4, 3, 1, 4, 3, 3, 5, 3, 4, 3, 1, 3, 5})),
                "runs past its face stream"},
        Corrupt{"faceoffsets_beyond_faces", vtk::Form::Xml,
                with_array(5, vtu_array<std::int64_t>("type=\"Int64\" Name=\"faceoffsets\"", {-1, -1, 17, -1, 35})), "faceoffsets"},
        Corrupt{"faceoffsets_missing_polyhedron", vtk::Form::Xml,
                with_array(5, vtu_array<std::int64_t>("type=\"Int64\" Name=\"faceoffsets\"", {-1, -1, -1, -1, 34})), "faceoffsets"},
        Corrupt{"face_table_face_missing", vtk::Form::Xml,
                [] {
                  auto arrays = with_face_tables();
                  // Only faces 0 to 7 exist.
                  arrays[6] = vtu_array<std::int64_t>("type=\"Int64\" Name=\"polyhedron_to_faces\"", {0, 1, 2, 3, 4, 5, 6, 8});
                  return vtu_file(VtuLayout{}, arrays, 6, 5);
                }(),
                "face 8 of cell 4 does not exist"},
        Corrupt{"face_table_nodes_missing", vtk::Form::Xml,
                [] {
                  auto arrays = with_face_tables();
                  // 23 values, but the face_offsets end at 24; the last face starts at 21, so the
                  // error gives the allowed range 21..23.
                  arrays[4] = vtu_array<std::int64_t>("type=\"Int64\" Name=\"face_connectivity\"",
                                                      {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3, 1, 5, 4, 1, 4, 3, 5, 3, 4, 1, 3});
                  return vtu_file(VtuLayout{}, arrays, 6, 5);
                }(),
                "face_offsets: offset 24 lies outside 21..23"},
        // pieces
        Corrupt{"node_of_another_piece", vtk::Form::Xml,
                with_pieces_of({vtu_file(kInlineZlib, sample_vtu_arrays(), 6, 5),
                                vtu_file(kInlineZlib, [] {
                                  auto arrays = sample_vtu_arrays();
                                  // Node ids are local to each piece, so node 6 in the second
                                  // six-point piece is refused even though the joined mesh has
                                  // twelve nodes.
                                  arrays[1] = vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"",
                                                                      {0, 1, 2, 0, 1, 4, 2, 0, 1, 2, 3, 0, 1, 5, 6, 1, 3, 4, 5});
                                  return arrays;
                                }(), 6, 5)}),
                "cell 3 of piece 1 refers to node 6 but its piece has 6 points"},
        Corrupt{"float_points_in_a_later_piece", vtk::Form::Xml,
                with_pieces_of({vtu_file(kInlineZlib, sample_vtu_arrays(), 6, 5),
                                vtu_file(kInlineZlib, [] {
                                  auto arrays = sample_vtu_arrays();
                                  // 18 Float32 values in a later piece; points that hold values
                                  // must be Float64.
                                  arrays[0] = vtu_array<float>("type=\"Float32\" NumberOfComponents=\"3\"", std::vector<float>(18, 0.5f));
                                  return arrays;
                                }(), 6, 5)}),
                "Expected f64 point coordinates"},
        // document
        Corrupt{"unknown_compressor", vtk::Form::Xml,
                [] {
                  auto f = vtu_file(kZlib, sample_vtu_arrays(), 6, 5);
                  // The compressor attribute is changed to a name the reader does not know.
                  return f.replace(f.find("vtkZLib"), 7, "vtkZstd");
                }(),
                "unknown compressor"},
        Corrupt{"root_element", vtk::Form::Xml, "<VTKFiles type=\"UnstructuredGrid\"/>", "not <VTKFile>"},
        // legacy
        Corrupt{"legacy_points_beyond_file", vtk::Form::Legacy, kHead + "POINTS 1000000000 double\n" + be_bytes<double>({1, 2, 3}),
                "the data ends before 3000000000 values"},
        // Counts whose buffers could never be allocated: the file is too short for them.
        Corrupt{"legacy_float_points_beyond_file", vtk::Form::Legacy,
                kHead + "POINTS 300000000000000000 float\n" + be_bytes<float>({1, 2, 3}),
                "the data ends before 900000000000000000 values"},
        Corrupt{"legacy_cell_list_beyond_file", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 1 1000000000000000000\n" +
                    be_bytes<std::int32_t>({1, 0}) + "\n",
                "the data ends before 1000000000000000000 values"},
        Corrupt{"legacy_ascii_points_beyond_file", vtk::Form::Legacy,
                "# vtk DataFile Version 4.2\nx\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4000000000000000000 double\n1 2 3\n",
                "the data ends before"},
        Corrupt{"legacy_too_many_points", vtk::Form::Legacy, kHead + "POINTS 18446744073709551615 double\n", "too many points"},
        Corrupt{"legacy_cell_beyond_list", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 1 3\n" + be_bytes<std::int32_t>({7, 0, 0}) + "\n",
                "runs past the end of the cell list"},
        Corrupt{"legacy_more_cells_than_values", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 5 2\n" + be_bytes<std::int32_t>({1, 0}) + "\n",
                "claims 5 cells"},
        Corrupt{"legacy_negative_count", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 1 2\n" + be_bytes<std::int32_t>({-1, 0}) + "\n",
                "is negative"},
        Corrupt{"legacy_types_count", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 1 2\n" + be_bytes<std::int32_t>({1, 0}) +
                    "\nCELL_TYPES 2\n" + be_bytes<std::int32_t>({1, 1}) + "\n",
                "CELL_TYPES lists 2 cells, CELLS 1"},
        Corrupt{"legacy_cells_without_types", vtk::Form::Legacy,
                kHead + "POINTS 1 double\n" + be_bytes<double>({0, 0, 0}) + "\nCELLS 1 2\n" + be_bytes<std::int32_t>({1, 0}) + "\n",
                "CELLS without CELL_TYPES"},
        Corrupt{"legacy_offsets_not_from_zero", vtk::Form::Legacy,
                kHead5 + "CELLS 2 1\nOFFSETS vtktypeint64\n1 1\nCONNECTIVITY vtktypeint64\n0\nCELL_TYPES 1\n1\n", "does not start at 0"},
        Corrupt{"legacy_offsets_past_connectivity", vtk::Form::Legacy,
                kHead5 + "CELLS 2 1\nOFFSETS vtktypeint64\n0 5\nCONNECTIVITY vtktypeint64\n0\nCELL_TYPES 1\n1\n",
                "does not end at the size of the connectivity"},
        Corrupt{"legacy_offsets_backwards", vtk::Form::Legacy,
                kHead5 + "CELLS 4 2\nOFFSETS vtktypeint64\n0 2 1 2\nCONNECTIVITY vtktypeint64\n0 0\nCELL_TYPES 3\n1 1 1\n",
                "OFFSETS run backwards"},
        Corrupt{"legacy_polyhedron_stream_lies", vtk::Form::Legacy,
                kHead5 + "CELLS 2 5\nOFFSETS vtktypeint64\n0 5\nCONNECTIVITY vtktypeint64\n1 9 0 0 0\nCELL_TYPES 1\n42\n",
                "runs past its face stream"},
        Corrupt{"legacy_keyword", vtk::Form::Legacy, kHead + "POLYGONS 1 2\n", "unexpected keyword 'POLYGONS'"},
        Corrupt{"legacy_bad_number", vtk::Form::Legacy, kHead5 + "CELLS 2 1\nOFFSETS vtktypeint64\n0 x\n", "found 'x'"},
        Corrupt{"legacy_unknown_type", vtk::Form::Legacy, kHead + "POINTS 1 quaternion\n", "unsupported data type 'quaternion'"},
        Corrupt{"legacy_field_too_large", vtk::Form::Legacy, kHead + "FIELD f 1\na 4294967296 4294967296 double\n",
                "the FIELD array is too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a valid file is refused with an error value, or read as what it holds whole:
// the mesh, when it only lacks trailing data, or (legacy sections being optional) the points
// without cells, or nothing.
TEST(CorruptFiles, EveryTruncationIsRefusedCleanly) {
  // Legacy binary and ASCII files, XML files both plain and compressed with every codec, and one
  // XML file with face tables: each truncated at every length.
  const std::vector<std::pair<std::string, vtk::Form>> files = {
      {legacy_sample({"", true, true, true}), vtk::Form::Legacy},
      {legacy_sample({"", false, false, true}), vtk::Form::Legacy},
      {vtu_file(VtuLayout{}, sample_vtu_arrays(), 6, 5), vtk::Form::Xml},
      {vtu_file(VtuLayout{Format::Binary, true, true, Codec::ZLib}, sample_vtu_arrays(), 6, 5), vtk::Form::Xml},
      {vtu_file(kZlib, sample_vtu_arrays(), 6, 5), vtk::Form::Xml},
      {vtu_file(kLz4, with_face_tables(), 6, 5), vtk::Form::Xml},
      {vtu_file(kLzma, sample_vtu_arrays(), 6, 5), vtk::Form::Xml},
  };
  const auto sample = vtk_sample_mesh();
  for (const auto& [file, form] : files) {
    // Each length from 0 to size - 1 is tried, so the whole file is never read here.
    for (std::size_t n = 0; n < file.size(); ++n) {
      const auto stopped = stop_text([&, f = form, n] {
        const auto r = io::vtk_io::read_bytes(file.substr(0, n), f);
        if (const auto* m = std::get_if<UMeshBase>(&r)) {
          const bool whole = same_mesh(*m, sample);
          // A partial read is accepted only if it has no blocks and either no nodes or exactly the
          // sample's coordinates.
          const bool leading = m->element_blocks.empty() && (m->num_nodes() == 0 || m->coords == sample.coords);
          EXPECT_TRUE(whole || leading) << "prefix of " << n << " bytes";
        }
      });
      // No prefix may stop the reader; it must give either an error value or a mesh.
      EXPECT_EQ(stopped, "<no stop>") << "prefix of " << n << " bytes";
    }
  }
}
