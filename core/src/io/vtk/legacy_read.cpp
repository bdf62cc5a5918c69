/*
 * Reads a legacy VTK file, ASCII or binary, into a DataSet. LegacyReader takes the header for the
 * version and the format, then the DATASET keyword; only an unstructured grid is read further, and
 * the other kinds return just their kind. Sections are taken by keyword until point or cell data,
 * with field data, metadata and arrays of other types skipped, and every count is checked against
 * what remains of the input before anything is sized. Errors throw Failure carrying the byte
 * position, which read_legacy returns as its message.
 */
#include "io/vtk/legacy_read.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "io/vtk/byte_values.h"
#include "io/vtk/file_input.h"
#include "io/vtk/polyhedron_faces.h"
#include "mesh/parallel.h"

namespace velkran::io::vtk {

namespace {

// The six ASCII whitespace bytes, compared directly so that no locale is consulted.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ASCII-only lowering, so keywords and type names compare without regard to case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A failure with its place in the file; thrown inside this file only and turned into the
// reader's error text.
struct Failure {
  std::string message;
};

// The legacy array types that carry numbers; "bit" and "string" arrays can only be skipped.
std::optional<ScalarType> legacy_type(std::string_view name) {
  // The names are stored lower-case because lookups lower the token first; e.g. "vtkIdType"
  // becomes "vtkidtype" and maps to Int64. Several names share one type.
  static constexpr std::pair<std::string_view, ScalarType> kTypes[] = {
      {"unsigned_char", ScalarType::UInt8},   {"char", ScalarType::Int8},           {"signed_char", ScalarType::Int8},
      {"unsigned_short", ScalarType::UInt16}, {"short", ScalarType::Int16},         {"unsigned_int", ScalarType::UInt32},
      {"int", ScalarType::Int32},             {"unsigned_long", ScalarType::UInt64}, {"long", ScalarType::Int64},
      {"unsigned_long_long", ScalarType::UInt64}, {"long_long", ScalarType::Int64}, {"float", ScalarType::Float32},
      {"double", ScalarType::Float64},        {"vtkidtype", ScalarType::Int64},     {"vtktypeint8", ScalarType::Int8},
      {"vtktypeuint8", ScalarType::UInt8},    {"vtktypeint16", ScalarType::Int16},  {"vtktypeuint16", ScalarType::UInt16},
      {"vtktypeint32", ScalarType::Int32},    {"vtktypeuint32", ScalarType::UInt32}, {"vtktypeint64", ScalarType::Int64},
      {"vtktypeuint64", ScalarType::UInt64},  {"vtktypefloat32", ScalarType::Float32}, {"vtktypefloat64", ScalarType::Float64},
  };
  const auto key = lower(name);
  for (const auto& [n, t] : kTypes) {
    if (n == key) return t;
  }
  return std::nullopt;
}

class LegacyReader {
 public:
  explicit LegacyReader(FileInput& in) : in_(in) {}

  DataSet read() {
    read_header();
    // An empty token (the end of the input) falls through to the DATASET check and is reported as
    // "the end of the file".
    const auto first = token();
    const auto key = lower(first);
    DataSet out;
    // A file of field data alone has no data set; nothing after this keyword is read.
    if (key == "field") {
      out.kind = DataSetKind::FieldData;
      return out;
    }
    if (key != "dataset") fail("expected DATASET, found " + quoted(first));
    const auto kind_token = token();
    const auto kind = lower(kind_token);
    // Only this kind yields a piece; the other kinds return with no pieces and the rest of the
    // file unread.
    if (kind == "unstructured_grid") {
      out.pieces.push_back(read_unstructured_grid());
      return out;
    }
    if (kind == "polydata") {
      out.kind = DataSetKind::PolyData;
    } else if (kind == "structured_points") {
      out.kind = DataSetKind::StructuredPoints;
    } else if (kind == "structured_grid") {
      out.kind = DataSetKind::StructuredGrid;
    } else if (kind == "rectilinear_grid") {
      out.kind = DataSetKind::RectilinearGrid;
    } else if (kind == "field") {
      out.kind = DataSetKind::FieldData;
    } else {
      fail("unknown data set type " + quoted(kind_token));
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    // The position is where reading stopped, just after the token that failed.
    throw Failure{what + " at byte " + std::to_string(in_.position())};
  }
  static std::string quoted(std::string_view t) {
    // An empty token arises only at the end of the input, since token skips whitespace first.
    if (t.empty()) return "the end of the file";
    std::string out(1, '\'');
    out.append(t);
    out += '\'';
    return out;
  }

  std::string line() {
    std::string text;
    for (int c = in_.peek(); c >= 0 && c != '\n'; c = in_.peek()) {
      text += static_cast<char>(c);
      in_.skip();
    }
    // The line feed is taken but not kept; a trailing carriage return is dropped so CRLF files
    // read the same.
    if (in_.peek() == '\n') in_.skip();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }
  // The rest of the current line, up to and including its line feed: binary data starts after it.
  void skip_line_rest() {
    // The keyword line of a binary array ends at its line feed and the data starts right after it,
    // even when that byte looks like whitespace, so skip_space would eat data here.
    for (int c = in_.peek(); c >= 0; c = in_.peek()) {
      in_.skip();
      if (c == '\n') return;
    }
  }
  void skip_space() {
    for (int c = in_.peek(); c >= 0 && is_space(static_cast<char>(c)); c = in_.peek()) in_.skip();
  }
  std::string token() {
    skip_space();
    std::string text;
    for (int c = in_.peek(); c >= 0 && !is_space(static_cast<char>(c)); c = in_.peek()) {
      text += static_cast<char>(c);
      in_.skip();
    }
    return text;
  }
  std::uint64_t count(const char* what) {
    const auto t = token();
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars takes no sign and no trailing text, so "+3", "3x" or a count beyond 64 bits fails
    // here instead of being read in part.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) fail(std::string("expected ") + what + ", found " + quoted(t));
    return v;
  }
  ScalarType type_token() {
    const auto t = token();
    const auto type = legacy_type(t);
    if (!type) fail("unsupported data type " + quoted(t));
    return *type;
  }

  void read_header() {
    const auto first = line();
    constexpr std::string_view kMagic = "# vtk DataFile Version";
    if (!first.starts_with(kMagic)) fail("not a VTK legacy file (no '# vtk DataFile Version' line)");
    auto version = std::string_view(first).substr(kMagic.size());
    while (!version.empty() && is_space(version.front())) version.remove_prefix(1);
    int major = 0;
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
    if (ec != std::errc() || end == version.data()) fail("the file version is not a number");
    // Version 5 and later store CELLS as OFFSETS and CONNECTIVITY arrays; earlier versions use the
    // counted cell list.
    new_cell_layout_ = major >= 5;
    // The title may be any text and is not kept.
    line();  // the title
    const auto format_line = line();
    auto format = std::string_view(format_line);
    while (!format.empty() && is_space(format.back())) format.remove_suffix(1);
    while (!format.empty() && is_space(format.front())) format.remove_prefix(1);
    const auto f = lower(format);
    if (f == "binary") {
      binary_ = true;
    } else if (f != "ascii") {
      fail("expected ASCII or BINARY, found " + quoted(format));
    }
  }

  // Checks that n binary values of `width` bytes can be in what remains of the file.
  void check_binary_room(std::uint64_t n, std::size_t width) const {
    // Dividing instead of multiplying cannot overflow: n of 2^62 values of width 8 would wrap to 0
    // as a product and pass.
    if (n > in_.remaining() / width) fail("the data ends before " + std::to_string(n) + " values");
  }
  // ASCII values need at least two characters each (a digit and a separator) but the last.
  void check_ascii_room(std::uint64_t n) const {
    // e.g. three values "1 2 3" take 5 bytes, and with 5 remaining (5 + 1) / 2 = 3 allows them.
    if (n > (in_.remaining() + 1) / 2) fail("the data ends before " + std::to_string(n) + " values");
  }
  void read_exact(void* dst, std::size_t n) {
    if (!in_.read_exact(static_cast<std::uint8_t*>(dst), n)) fail("the data ends early: " + in_.error());
  }
  // Binary values through a bounded buffer, a piece of whole values at a time.
  template <class F>
  void binary_pieces(std::uint64_t n, std::size_t width, F&& f) {
    check_binary_room(n, width);
    std::vector<std::uint8_t> piece;
    // At most 1 MiB per read; e.g. width 4 gives 262144 values per piece, so a narrow type never
    // needs a temporary of the whole array.
    const std::uint64_t per_piece = (std::uint64_t{1} << 20) / width;
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t k = std::min(per_piece, n - done);
      piece.resize(k * width);
      read_exact(piece.data(), piece.size());
      f(std::span<const std::uint8_t>(piece));
      done += k;
    }
  }

  mesh::ArrayBuffer<double> doubles(std::uint64_t n, ScalarType type) {
    mesh::ArrayBuffer<double> out;
    if (binary_) {
      skip_line_rest();
      if (type == ScalarType::Float64) {
        // Straight into place, then into our byte order.
        check_binary_room(n, 8);
        out.resize(n);
        read_exact(out.data(), n * 8);
        // Legacy binary data is big-endian; for doubles the returned union of bits is not needed.
        swap_in_place(out);
        return out;
      }
      check_binary_room(n, size_of(type));  // before the count sizes anything
      out.reserve(n);
      // Narrower and integer types are converted piece by piece, as values of the file's
      // big-endian order.
      binary_pieces(n, size_of(type), [&](std::span<const std::uint8_t> bytes) { append_doubles(bytes, type, ByteOrder::Big, out); });
      return out;
    }
    return ascii_values<double>(n, parse_double, "POINTS", "a number");
  }

  mesh::ArrayBuffer<std::uint64_t> indices(std::uint64_t n, ScalarType type, const char* what) {
    mesh::ArrayBuffer<std::uint64_t> out;
    if (binary_) {
      skip_line_rest();
      if (type == ScalarType::Int64 || type == ScalarType::UInt64) {
        check_binary_room(n, 8);
        out.resize(n);
        read_exact(out.data(), n * 8);
        // The OR of all values has its top bit set only if some value does, so the scan for
        // negatives runs only then; for UInt64 a set top bit is just a large index.
        if (swap_in_place(out) >> 63 && type == ScalarType::Int64) {
          for (auto v : out) {
            if (v >> 63) fail(std::string(what) + ": index " + std::to_string(static_cast<std::int64_t>(v)) + " is negative");
          }
        }
        return out;
      }
      check_binary_room(n, size_of(type));  // before the count sizes anything
      out.reserve(n);
      binary_pieces(n, size_of(type), [&](std::span<const std::uint8_t> bytes) {
        // The error text of append_indices names the offending value; fail adds the array's name
        // and the byte position.
        if (auto bad = append_indices(bytes, type, ByteOrder::Big, out)) fail(std::string(what) + ": " + *bad);
      });
      return out;
    }
    // In ASCII the declared type is not used; every token must be a non-negative integer.
    return ascii_values<std::uint64_t>(n, parse_index, what, "a non-negative integer");
  }

  // n ASCII values, each token through `parse`.
  template <class T, class Parse>
  mesh::ArrayBuffer<T> ascii_values(std::uint64_t n, Parse&& parse, const char* what, const char* kind) {
    // Checked before reserve, so a huge count in a short file fails instead of allocating.
    check_ascii_room(n);
    mesh::ArrayBuffer<T> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto t = token();
      const std::optional<T> v = parse(t);
      if (!v) fail(std::string(what) + ": expected " + kind + ", found " + quoted(t));
      out.push_back(*v);
    }
    return out;
  }

  // Big-endian 64-bit values read in place into our byte order, on the pool for long arrays;
  // returns the union of the values' bits (its top bit tells whether a signed value is negative).
  template <class T>
  static std::uint64_t swap_in_place(mesh::ArrayBuffer<T>& values) {
    constexpr std::size_t kChunk = 1 << 16;
    // One slot per chunk, so no two workers write the same word; the slots are combined after the
    // parallel pass.
    std::vector<std::uint64_t> bits(mesh::chunk_count(values.size(), kChunk));
    mesh::parallel_chunks(values.size(), kChunk, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      std::uint64_t all = 0;
      for (std::size_t i = begin; i < end; ++i) {
        std::uint64_t v;
        std::memcpy(&v, &values[i], 8);
        // On a big-endian host the bytes are already in order and only the union is gathered.
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(&values[i], &v, 8);
        all |= v;
      }
      bits[chunk] = all;
    });
    std::uint64_t all = 0;
    for (auto b : bits) all |= b;
    return all;
  }

  // Strings as VTK writes them: in ASCII one per line, escaped (so an empty string is an empty
  // line); in binary each behind a big-endian length whose top two bits give its width (11: one
  // byte, 10: two, 01: four, 00: eight) and which holds the string's byte count in the other bits.
  void skip_strings(std::uint64_t n) {
    skip_line_rest();
    for (std::uint64_t i = 0; i < n; ++i) {
      if (in_.peek() < 0) fail("the data ends before " + std::to_string(n) + " strings");
      if (!binary_) {
        skip_line_rest();
        continue;
      }
      std::uint8_t head[8];
      read_exact(head, 1);
      // The tag is the top two bits of the first byte; e.g. 0xC5 gives tag 3, a one-byte length,
      // and 5 after masking.
      const unsigned tag = head[0] >> 6;
      const std::size_t width = tag == 3 ? 1 : tag == 2 ? 2 : tag == 1 ? 4 : 8;
      read_exact(head + 1, width - 1);
      std::uint64_t length = load_uint(head, width, ByteOrder::Big);
      // Clears the two tag bits; an eight-byte length has tag 00, so all its bits are already the
      // count.
      if (width < 8) length &= (std::uint64_t{1} << (8 * width - 2)) - 1;
      // The bytes pass through the bounded buffer, which also checks the length against what
      // remains.
      binary_pieces(length, 1, [](std::span<const std::uint8_t>) {});
    }
  }

  void skip_values(std::uint64_t n, std::string_view type_name) {
    const auto key = lower(type_name);
    if (key == "string") {
      skip_strings(n);
      return;
    }
    if (key == "bit") {
      if (binary_) {
        skip_line_rest();
        // Bits are packed eight to a byte, so n of 10 takes 2 bytes.
        binary_pieces(n / 8 + (n % 8 != 0), 1, [](std::span<const std::uint8_t>) {});
      } else {
        check_ascii_room(n);
        // Tokens are read and dropped; their text is not checked.
        for (std::uint64_t i = 0; i < n; ++i) token();
      }
      return;
    }
    const auto type = legacy_type(type_name);
    if (!type) fail("unsupported data type " + quoted(type_name));
    if (binary_) {
      skip_line_rest();
      binary_pieces(n, size_of(*type), [](std::span<const std::uint8_t>) {});
    } else {
      check_ascii_room(n);
      for (std::uint64_t i = 0; i < n; ++i) token();
    }
  }

  // METADATA: text lines up to the first empty one.
  void skip_metadata() {
    skip_line_rest();
    while (in_.peek() >= 0) {
      auto l = line();
      while (!l.empty() && is_space(l.back())) l.pop_back();
      // A line of only whitespace also ends the section.
      if (l.empty()) return;
    }
  }
  // A METADATA section right after an array, if there is one.
  void skip_optional_metadata() {
    skip_space();
    // looking_at compares bytes exactly, so only these two spellings are taken as a METADATA
    // section.
    for (const char* word : {"METADATA", "metadata"}) {
      if (in_.looking_at(word)) {
        token();
        skip_metadata();
        return;
      }
    }
  }

  // FIELD name n, then n arrays: name, components, tuples, type and the values.
  void skip_field() {
    token();  // the field's name
    const auto arrays = count("the number of FIELD arrays");
    for (std::uint64_t a = 0; a < arrays; ++a) {
      const auto name = token();
      if (name.empty()) fail("the FIELD data ends early");
      // A NULL_ARRAY entry has no components, tuples or type to skip.
      if (lower(name) == "null_array") continue;
      const auto components = count("the number of components");
      const auto tuples = count("the number of tuples");
      const auto type = token();
      // Guards the product below; with 0 components there are 0 values whatever the tuple count.
      if (components != 0 && tuples > UINT64_MAX / components) fail("the FIELD array is too large");
      skip_values(components * tuples, type);
      skip_optional_metadata();
    }
  }

  Piece read_unstructured_grid() {
    Piece piece;
    std::optional<std::vector<std::uint64_t>> stream_counts;  // cells of the old layout
    bool have_cells = false, have_types = false;
    mesh::ArrayBuffer<std::uint64_t> codes;
    for (;;) {
      const auto word = token();
      if (word.empty()) break;
      const auto key = lower(word);
      if (key == "points") {
        const auto n = count("the number of points");
        const auto type = type_token();
        // 3 * n must fit in 64 bits before it sizes the coordinates.
        if (n > UINT64_MAX / 3) fail("too many points");
        piece.point_type = type;
        piece.points = doubles(3 * n, type);
        skip_optional_metadata();
      } else if (key == "cells") {
        // A repeated section would replace cells already read, so it is refused.
        if (have_cells) fail("a second CELLS section");
        have_cells = true;
        if (new_cell_layout_) {
          read_offsets_and_connectivity(piece);
        } else {
          read_cell_list(piece);
        }
      } else if (key == "cell_types") {
        if (have_types) fail("a second CELL_TYPES section");
        have_types = true;
        const auto n = count("the number of cell types");
        // The section names no type: binary codes are read as big-endian 32-bit integers, and in
        // ASCII the type is not used.
        codes = indices(n, binary_ ? ScalarType::Int32 : ScalarType::Int64, "CELL_TYPES");
        skip_optional_metadata();
      } else if (key == "metadata") {
        skip_metadata();
      } else if (key == "field") {
        skip_field();
      } else if (key == "point_data" || key == "cell_data") {
        // Point and cell data are not kept, so reading stops at the first of them.
        break;
      } else {
        fail("unexpected keyword " + quoted(word));
      }
    }
    if (have_cells != have_types) fail(have_cells ? "CELLS without CELL_TYPES" : "CELL_TYPES without CELLS");
    // With neither section both sizes are 0 and a grid of points alone passes.
    if (codes.size() != piece.offsets.size()) {
      fail("CELL_TYPES lists " + std::to_string(codes.size()) + " cells, CELLS " + std::to_string(piece.offsets.size()));
    }
    if (auto bad = cell_types_from(codes, piece.types)) fail(*bad);
    // Runs after the types are set, since polyhedra are found by their code.
    polyhedra_from_face_streams(piece);
    return piece;
  }

  // Before version 5: for each cell its node count, then its nodes.
  void read_cell_list(Piece& piece) {
    const auto cells = count("the number of cells");
    const auto size = count("the size of the cell list");
    auto list = indices(size, ScalarType::Int32, "CELLS");
    // Each cell takes at least its count value, so more cells than values cannot fit; this also
    // keeps the reserve below from going negative.
    if (cells > list.size()) fail("CELLS claims " + std::to_string(cells) + " cells in a list of " + std::to_string(size) + " values");
    piece.offsets.reserve(cells);
    piece.connectivity.reserve(list.size() - cells);
    std::size_t pos = 0;
    for (std::uint64_t c = 0; c < cells; ++c) {
      // e.g. with 2 cells, the list 3 0 1 2 2 5 6 gives nodes 0 1 2 with offset 3, then nodes 5 6
      // with offset 5, and pos ends at 7, the list's size.
      const std::uint64_t k = pos < list.size() ? list[pos] : 0;
      // Written as k > size - pos - 1 so that a huge k cannot overflow pos + 1 + k.
      if (pos >= list.size() || k > list.size() - pos - 1) fail("cell " + std::to_string(c) + " runs past the end of the cell list");
      piece.connectivity.insert(piece.connectivity.end(), list.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                                list.begin() + static_cast<std::ptrdiff_t>(pos + 1 + k));
      piece.offsets.push_back(piece.connectivity.size());
      pos += 1 + k;
    }
    // Values left after the last cell mean the cell count and the list disagree.
    if (pos != list.size()) fail("the cell list holds " + std::to_string(list.size() - pos) + " values after its last cell");
    skip_optional_metadata();
  }

  // From version 5 on: OFFSETS (with a leading zero) and CONNECTIVITY arrays.
  void read_offsets_and_connectivity(Piece& piece) {
    const auto num_offsets = count("the number of offsets");
    const auto num_connectivity = count("the size of the connectivity");
    if (lower(token()) != "offsets") fail("expected OFFSETS");
    // The type word follows OFFSETS on the same line, so it must be read before indices skips to
    // the data.
    auto offsets = indices(num_offsets, type_token(), "OFFSETS");
    skip_optional_metadata();
    if (lower(token()) != "connectivity") fail("expected CONNECTIVITY");
    piece.connectivity = indices(num_connectivity, type_token(), "CONNECTIVITY");
    skip_optional_metadata();
    // The leading 0 is dropped to fit the piece's end offsets; e.g. 0 3 7 becomes 3 7 for two
    // cells.
    if (!offsets.empty()) {
      if (offsets.front() != 0) fail("OFFSETS does not start at 0");
      // With the start at 0 and the order check below, this keeps every offset within the
      // connectivity.
      if (offsets.back() != num_connectivity) fail("OFFSETS does not end at the size of the connectivity");
      offsets.erase(offsets.begin());
      piece.offsets = std::move(offsets);
    } else if (num_connectivity != 0) {
      fail("CONNECTIVITY without OFFSETS");
    }
    std::uint64_t prev = 0;
    for (auto end : piece.offsets) {
      if (end < prev) fail("OFFSETS run backwards");
      prev = end;
    }
  }

  // A polyhedron's entry in the cell list is its face stream.
  void polyhedra_from_face_streams(Piece& piece) {
    // Each polyhedron's face stream is turned into its node list; a stream that cannot be read
    // fails with the cell's number.
    rewrite_polyhedra(piece, [&](std::size_t c, std::span<const std::uint64_t> stream, mesh::ArrayBuffer<std::uint64_t>& out) {
      if (auto bad = append_nodes_of_face_stream(stream, out)) fail("cell " + std::to_string(c) + ": " + *bad);
    });
  }

  FileInput& in_;
  // Set by the header's format line; every array read branches on it.
  bool binary_ = false;
  // Set from the header's major version; chooses how CELLS is read.
  bool new_cell_layout_ = false;
};

}  // namespace

std::variant<DataSet, std::string> read_legacy(FileInput& input) {
  // Only Failure is caught here; other exceptions, such as a failed allocation, propagate to the
  // caller.
  try {
    return LegacyReader(input).read();
  } catch (const Failure& f) {
    return f.message;
  }
}

std::variant<DataSet, std::string> read_legacy(std::string_view bytes) {
  // The input only views the bytes, so they must outlive the read.
  FileInput input(bytes);
  return read_legacy(input);
}

}  // namespace velkran::io::vtk
