#include "io/vtk/xml_read.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "io/face_budget.h"
#include "io/vtk/base64.h"
#include "io/vtk/block_codec.h"
#include "io/vtk/byte_values.h"
#include "io/vtk/polyhedron_faces.h"
#include "mesh/parallel.h"

namespace velkran::io::vtk {

namespace {

// A failure of the document's structure ("XML error"), of its array data ("Load error"), or an
// array holding more than its piece has room for, or rows of polyhedra outgrowing their faces
// (`malformed`).
struct Failure {
  std::string message;
  bool malformed = false;
};

[[noreturn]] void xml_failure(const std::string& what) { throw Failure{"XML error: " + what}; }
[[noreturn]] void load_failure(const std::string& what) { throw Failure{"Load error: " + what}; }
[[noreturn]] void oversized(const std::string& what) { throw Failure{what, true}; }

// Stops when an array declares more bytes than `limit` values of `width` bytes: nothing beyond
// what its piece has room for is allocated or decoded.
void check_declared(const std::string& what, std::uint64_t bytes, std::size_t width, std::uint64_t limit) {
  if (limit <= UINT64_MAX / width && bytes > limit * width) {
    oversized(what + " declares " + std::to_string(bytes) + " bytes of data, more than the " + std::to_string(limit * width) +
              " its piece has room for");
  }
}

// The bytes of `limit` values of `width` bytes, or as many as there can be.
std::uint64_t bytes_of(std::uint64_t limit, std::size_t width) { return limit > UINT64_MAX / width ? UINT64_MAX : limit * width; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits text at whitespace.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : s_(s) {}
  std::string_view next() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::uint64_t count_attribute(const pugi::xml_node& node, const char* name, std::optional<std::uint64_t> fallback = std::nullopt) {
  const auto attr = node.attribute(name);
  if (!attr) {
    if (fallback) return *fallback;
    xml_failure(std::string("<") + node.name() + "> has no " + name + " attribute");
  }
  const auto v = parse_index(trimmed(attr.value()));
  if (!v) xml_failure(std::string("the ") + name + " attribute of <" + node.name() + "> is not a count: '" + attr.value() + "'");
  return *v;
}

// The bytes behind one array: a raw stretch of the file or base64 text.
class ByteSource {
 public:
  static ByteSource raw(std::string_view bytes) { return ByteSource(bytes, false); }
  static ByteSource base64(std::string_view text) { return ByteSource(text, true); }

  // The next n bytes, valid until the next call.
  std::span<const std::uint8_t> read(std::uint64_t n, const char* what) {
    if (encoded_) {
      auto got = cursor_.read(n);
      if (!got) load_failure(std::string(what) + ": " + cursor_.error());
      return *got;
    }
    if (n > data_.size() - pos_) {
      load_failure(std::string(what) + ": " + std::to_string(n) + " bytes wanted, " + std::to_string(data_.size() - pos_) +
                   " left in the data");
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(data_.data() + pos_);
    pos_ += n;
    return {p, static_cast<std::size_t>(n)};
  }

 private:
  ByteSource(std::string_view data, bool encoded) : data_(data), encoded_(encoded), cursor_(data) {}
  std::string_view data_;
  bool encoded_;
  Base64Cursor cursor_;
  std::size_t pos_ = 0;
};

struct FileFormat {
  ByteOrder order = ByteOrder::Little;
  std::size_t header_width = 4;
  std::optional<Codec> codec;
  std::optional<std::string_view> appended;  // the bytes after the "_" of <AppendedData>
  bool appended_base64 = false;
};

class ArrayReader {
 public:
  explicit ArrayReader(const FileFormat& format) : f_(format) {}

  // What becomes of the values of an array beyond its limit: it is oversized, or they are of no
  // use and left undecoded (the array's first values are what is wanted).
  enum class Tail { Refused, Ignored };

  // The array's values as doubles, at most `limit` of them (more is an oversized array); `type`
  // receives the stored type.
  mesh::ArrayBuffer<double> doubles(const pugi::xml_node& array, std::uint64_t limit, ScalarType& type) {
    type = type_of(array);
    return values<double>(array, type, limit, Tail::Refused, "a number", parse_double,
                          [&](std::span<const std::uint8_t> bytes, mesh::ArrayBuffer<double>& out) {
                            append_doubles(bytes, type, f_.order, out);
                            return std::optional<std::string>();
                          });
  }

  mesh::ArrayBuffer<std::uint64_t> indices(const pugi::xml_node& array, std::uint64_t limit, Tail tail = Tail::Refused) {
    const auto type = type_of(array);
    // ASCII integers may be written as floats ("3.0") in arrays of a float type.
    const auto parse = [&](std::string_view t) -> std::optional<std::uint64_t> {
      if (auto v = parse_index(t)) return v;
      const auto d = is_float(type) ? parse_double(t) : std::nullopt;
      if (d && *d >= 0 && *d < 18446744073709551616.0 && *d == static_cast<double>(static_cast<std::uint64_t>(*d))) {
        return static_cast<std::uint64_t>(*d);
      }
      return std::nullopt;
    };
    return values<std::uint64_t>(array, type, limit, tail, "a non-negative integer", parse,
                                 [&](std::span<const std::uint8_t> bytes, mesh::ArrayBuffer<std::uint64_t>& out) {
                                   return append_indices(bytes, type, f_.order, out);
                                 });
  }

  mesh::ArrayBuffer<std::int64_t> signeds(const pugi::xml_node& array, std::uint64_t limit) {
    const auto type = type_of(array);
    return values<std::int64_t>(array, type, limit, Tail::Refused, "an integer", parse_signed,
                                [&](std::span<const std::uint8_t> bytes, mesh::ArrayBuffer<std::int64_t>& out) {
                                  return append_signed(bytes, type, f_.order, out);
                                });
  }

 private:
  static std::string name_of(const pugi::xml_node& array) {
    const auto name = array.attribute("Name");
    return name ? std::string("array '") + name.value() + "'" : std::string("an array");
  }
  static ScalarType type_of(const pugi::xml_node& array) {
    const auto t = array.attribute("type");
    const auto type = scalar_type_from_xml(t.value());
    if (!type) xml_failure(name_of(array) + " has the unsupported type '" + std::string(t.value()) + "'");
    return *type;
  }
  static std::string_view format_of(const pugi::xml_node& array) {
    const auto a = array.attribute("format");
    return a ? std::string_view(a.value()) : std::string_view("ascii");
  }
  static bool is_ascii(const pugi::xml_node& array) { return format_of(array) == "ascii"; }

  // The values of an array, at most `limit` of them: ASCII tokens through `parse` (absent for a
  // token that is not `kind`), binary data through `append` (an error text for values it refuses).
  template <class T, class Parse, class Append>
  mesh::ArrayBuffer<T> values(const pugi::xml_node& array, ScalarType type, std::uint64_t limit, Tail tail, const char* kind,
                              Parse&& parse, Append&& append) {
    mesh::ArrayBuffer<T> out;
    if (is_ascii(array)) {
      Tokens tokens(array.child_value());
      for (auto t = tokens.next(); !t.empty(); t = tokens.next()) {
        if (out.size() == limit) {
          if (tail == Tail::Ignored) break;
          oversized(name_of(array) + " holds more than the " + std::to_string(limit) + " values its piece has room for");
        }
        const std::optional<T> v = parse(t);
        if (!v) load_failure(name_of(array) + ": '" + std::string(t) + "' is not " + kind);
        out.push_back(*v);
      }
      return out;
    }
    with_bytes(array, type, limit, tail, [&](std::span<const std::uint8_t> bytes, std::size_t total) {
      out.reserve(total);
      if (const std::optional<std::string> bad = append(bytes, out)) load_failure(name_of(array) + ": " + *bad);
    });
    return out;
  }

  // Calls f(bytes, total) with the array's decoded bytes, in order and in one or more pieces of
  // whole values of `type`; `total` is their number of values, at most `limit`. Of an array whose
  // tail is ignored only the bytes of its first `limit` values are read or decompressed.
  template <class F>
  void with_bytes(const pugi::xml_node& array, ScalarType type, std::uint64_t limit, Tail tail, F&& f) {
    const auto format = format_of(array);
    const auto what = name_of(array);
    std::optional<ByteSource> source;
    if (format == "binary") {
      source = ByteSource::base64(array.child_value());
    } else if (format == "appended") {
      if (!f_.appended) xml_failure(what + " is appended but the file has no <AppendedData>");
      const auto offset = count_attribute(array, "offset");
      if (offset > f_.appended->size()) {
        load_failure(what + ": offset " + std::to_string(offset) + " lies beyond the " + std::to_string(f_.appended->size()) +
                     " bytes of appended data");
      }
      const auto data = f_.appended->substr(offset);
      source = f_.appended_base64 ? ByteSource::base64(data) : ByteSource::raw(data);
    } else {
      xml_failure(what + " has the unknown format '" + std::string(format) + "'");
    }
    const std::size_t width = size_of(type);
    if (!f_.codec) {
      const auto size = header_word(source->read(f_.header_width, "the array header").data());
      if (tail == Tail::Refused) check_declared(what, size, width, limit);
      const auto bytes = source->read(std::min(size, bytes_of(limit, width)), what.c_str());
      if (size % width != 0) load_failure(what + ": " + std::to_string(size) + " bytes are no whole number of values");
      f(bytes, bytes.size() / width);
      return;
    }
    // Compressed: block count, block size, size of the last block, then each block's compressed size.
    const auto head = source->read(3 * f_.header_width, "the compression header");
    const std::uint64_t blocks = header_word(head.data()), block_size = header_word(head.data() + f_.header_width);
    const std::uint64_t last_raw = header_word(head.data() + 2 * f_.header_width);
    if (last_raw > block_size) load_failure(what + ": the last block is larger than the block size");
    if (blocks > UINT64_MAX / f_.header_width) load_failure(what + ": impossible block count");
    const auto sizes_bytes = source->read(blocks * f_.header_width, "the compressed block sizes");
    std::vector<std::uint64_t> compressed(blocks);
    std::uint64_t total_compressed = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      compressed[b] = header_word(sizes_bytes.data() + b * f_.header_width);
      if (compressed[b] > UINT64_MAX - total_compressed) load_failure(what + ": impossible compressed sizes");
      total_compressed += compressed[b];
    }
    const std::uint64_t last = last_raw == 0 ? block_size : last_raw;
    if (blocks > 0 && block_size > 0 && blocks - 1 > (UINT64_MAX - last) / block_size) load_failure(what + ": impossible block sizes");
    const std::uint64_t total = blocks == 0 ? 0 : (blocks - 1) * block_size + last;
    if (total % width != 0) load_failure(what + ": " + std::to_string(total) + " bytes are no whole number of values");
    // Every block's size is at most the total, and of an ignored tail no more than the wanted
    // bytes are decoded, so the blocks together never take more than the piece has room for,
    // however many are decoded at once.
    if (tail == Tail::Refused) check_declared(what, total, width, limit);
    // The blocks that hold the wanted bytes: all of them, or those of the first `limit` values.
    const std::uint64_t wanted = std::min(total, bytes_of(limit, width));
    const std::uint64_t used = tail == Tail::Refused ? blocks : wanted == 0 ? 0 : (wanted - 1) / block_size + 1;
    std::vector<std::uint64_t> starts(used + 1);
    for (std::uint64_t b = 0; b < used; ++b) starts[b + 1] = starts[b] + compressed[b];
    const auto data = source->read(starts[used], what.c_str());
    // The blocks are independent: each is decompressed into its own buffer, on the pool for
    // large arrays, and handed over in order.
    std::vector<std::vector<std::uint8_t>> outs(used);
    std::vector<std::optional<BlockFailure>> failures(used);
    mesh::parallel_for(used, [&](std::size_t b) {
      const std::uint64_t size = b + 1 == blocks ? last : block_size;
      failures[b] = decompress_block(*f_.codec, data.subspan(starts[b], compressed[b]), size, wanted - b * block_size, outs[b]);
    });
    for (std::uint64_t b = 0; b < used; ++b) {
      if (!failures[b]) continue;
      const auto message = what + ", block " + std::to_string(b) + ": " + failures[b]->message;
      if (failures[b]->overrun) oversized(message);
      load_failure(message);
    }
    if (block_size % width == 0) {
      for (const auto& out : outs) f(std::span<const std::uint8_t>(out), wanted / width);
      return;
    }
    // Values that straddle blocks: the bytes are joined first.
    std::vector<std::uint8_t> joined;
    joined.reserve(wanted);
    for (const auto& out : outs) joined.insert(joined.end(), out.begin(), out.end());
    f(std::span<const std::uint8_t>(joined), wanted / width);
  }

  std::uint64_t header_word(const std::uint8_t* p) const { return load_uint(p, f_.header_width, f_.order); }

  const FileFormat& f_;
};

// The DataArray child of `parent` with that Name, or an empty node.
pugi::xml_node named_array(const pugi::xml_node& parent, const char* name) {
  for (auto a : parent.children("DataArray")) {
    if (std::strcmp(a.attribute("Name").value(), name) == 0) return a;
  }
  return {};
}

void expect_length(std::size_t got, std::uint64_t want, const char* what) {
  if (got != want) load_failure(std::string(what) + " holds " + std::to_string(got) + " values, expected " + std::to_string(want));
}

// Node lists of polyhedra from VTK's face stream: "faces" with the end of each cell's stream in
// "faceoffsets" (-1 for other cells).
void polyhedra_from_faces(Piece& piece, ArrayReader& arrays, const pugi::xml_node& faces_node, const pugi::xml_node& offsets_node) {
  const auto ends = arrays.signeds(offsets_node, piece.types.size());
  expect_length(ends.size(), piece.types.size(), "faceoffsets");
  // The stream is as long as the furthest end (other cells have -1).
  std::int64_t furthest = 0;
  for (auto e : ends) furthest = std::max(furthest, e);
  const auto faces = arrays.indices(faces_node, static_cast<std::uint64_t>(furthest));
  std::uint64_t start = 0;
  rewrite_polyhedra(piece, [&](std::size_t c, std::span<const std::uint64_t>, mesh::ArrayBuffer<std::uint64_t>& out) {
    const auto end = ends[c];
    if (end < 0 || static_cast<std::uint64_t>(end) < start || static_cast<std::uint64_t>(end) > faces.size()) {
      load_failure("faceoffsets: the face stream of cell " + std::to_string(c) + " ends at " + std::to_string(end) +
                   ", outside " + std::to_string(start) + ".." + std::to_string(faces.size()));
    }
    const std::span<const std::uint64_t> stream(faces.data() + start, static_cast<std::uint64_t>(end) - start);
    if (auto bad = append_nodes_of_face_stream(stream, out)) load_failure("cell " + std::to_string(c) + ": " + *bad);
    start = static_cast<std::uint64_t>(end);
  });
}

// The last of a list of end offsets, the length of the array they index.
std::uint64_t last_or_zero(const mesh::ArrayBuffer<std::uint64_t>& ends) { return ends.empty() ? 0 : ends.back(); }

// End offsets that never run backwards nor past `limit`.
void check_ends(const mesh::ArrayBuffer<std::uint64_t>& ends, std::size_t limit, const char* what) {
  std::uint64_t prev = 0;
  for (auto e : ends) {
    if (e < prev || e > limit) load_failure(std::string(what) + ": offset " + std::to_string(e) + " lies outside " + std::to_string(prev) + ".." + std::to_string(limit));
    prev = e;
  }
}

// Node lists of polyhedra from VTK's face tables: each cell's faces in "polyhedron_to_faces"
// (ends in "polyhedron_offsets"), each face's nodes in "face_connectivity" (ends in "face_offsets").
void polyhedra_from_face_tables(Piece& piece, ArrayReader& arrays, const pugi::xml_node& cells) {
  for (const char* name : {"face_connectivity", "face_offsets", "polyhedron_offsets"}) {
    if (!named_array(cells, name)) xml_failure(std::string("<Cells> has polyhedron_to_faces but no ") + name);
  }
  // The cells' tables are as long as the last end of the one that indexes them. The face table
  // may hold faces no cell names (one shared with a larger mesh): of it only the faces up to the
  // last one named are read, and their nodes.
  using Tail = ArrayReader::Tail;
  const auto cell_ends = arrays.indices(named_array(cells, "polyhedron_offsets"), piece.types.size());
  expect_length(cell_ends.size(), piece.types.size(), "polyhedron_offsets");
  const auto cell_faces = arrays.indices(named_array(cells, "polyhedron_to_faces"), last_or_zero(cell_ends));
  std::uint64_t named = 0;  // faces 0 up to the last one named
  for (auto f : cell_faces) named = std::max(named, f == UINT64_MAX ? f : f + 1);
  const auto face_ends = arrays.indices(named_array(cells, "face_offsets"), named, Tail::Ignored);
  const auto face_nodes = arrays.indices(named_array(cells, "face_connectivity"), last_or_zero(face_ends), Tail::Ignored);
  check_ends(face_ends, face_nodes.size(), "face_offsets");
  check_ends(cell_ends, cell_faces.size(), "polyhedron_offsets");
  // A row repeats the nodes of every face it names: the rows are held to the faces' budget as
  // they grow.
  FaceBudget budget(face_nodes.size(), cell_faces.size());
  rewrite_polyhedra(piece, [&](std::size_t c, std::span<const std::uint64_t>, mesh::ArrayBuffer<std::uint64_t>& out) {
    const std::uint64_t first = c == 0 ? 0 : cell_ends[c - 1];
    for (std::uint64_t k = first; k < cell_ends[c]; ++k) {
      const auto f = cell_faces[k];
      if (f >= face_ends.size()) load_failure("polyhedron_to_faces: face " + std::to_string(f) + " of cell " + std::to_string(c) + " does not exist");
      const std::uint64_t begin = f == 0 ? 0 : face_ends[f - 1];
      budget.add(face_ends[f] - begin);
      if (budget.exceeded()) oversized("VTU polyhedra repeat their faces more than " + std::to_string(FaceBudget::kUsesPerNode) + " times over");
      if (k > first) out.push_back(kFaceSeparator);
      for (std::uint64_t i = begin; i < face_ends[f]; ++i) {
        if (face_nodes[i] == kFaceSeparator) load_failure("face_connectivity: a face holds the face separator as a node number");
        out.push_back(face_nodes[i]);
      }
    }
  });
}

Piece read_piece(const pugi::xml_node& node, ArrayReader& arrays) {
  Piece piece;
  const auto num_points = count_attribute(node, "NumberOfPoints");
  const auto num_cells = count_attribute(node, "NumberOfCells");
  const auto points = node.child("Points").child("DataArray");
  if (points) {
    const auto components = count_attribute(points, "NumberOfComponents", 3);
    const bool fits = components != 0 && num_points <= UINT64_MAX / components;
    piece.points = arrays.doubles(points, fits ? num_points * components : 0, piece.point_type);
    if (!fits || piece.points.size() != num_points * components) {
      load_failure("the points hold " + std::to_string(piece.points.size()) + " values for " + std::to_string(num_points) +
                   " points of " + std::to_string(components) + " components");
    }
  } else if (num_points > 0) {
    xml_failure("the piece has " + std::to_string(num_points) + " points but no <Points> array");
  }
  const auto cells = node.child("Cells");
  if (!cells) {
    if (num_cells > 0) xml_failure("the piece has " + std::to_string(num_cells) + " cells but no <Cells>");
    return piece;
  }
  const auto connectivity = named_array(cells, "connectivity");
  const auto offsets = named_array(cells, "offsets");
  const auto types = named_array(cells, "types");
  if (!connectivity || !offsets || !types) xml_failure("<Cells> lacks one of the arrays connectivity, offsets and types");
  // The offsets first: the last one says how long the connectivity is.
  piece.offsets = arrays.indices(offsets, num_cells);
  expect_length(piece.offsets.size(), num_cells, "offsets");
  piece.connectivity = arrays.indices(connectivity, last_or_zero(piece.offsets));
  const auto codes = arrays.indices(types, num_cells);
  expect_length(codes.size(), num_cells, "types");
  if (auto bad = cell_types_from(codes, piece.types)) load_failure(*bad);
  if (auto bad = check_cells(piece)) load_failure(*bad);
  if (std::find(piece.types.begin(), piece.types.end(), kPolyhedronCode) == piece.types.end()) return piece;
  if (named_array(cells, "polyhedron_to_faces")) {
    polyhedra_from_face_tables(piece, arrays, cells);
  } else if (const auto faces = named_array(cells, "faces")) {
    const auto face_offsets = named_array(cells, "faceoffsets");
    if (!face_offsets) xml_failure("<Cells> has faces but no faceoffsets");
    polyhedra_from_faces(piece, arrays, faces, face_offsets);
  }
  return piece;
}

DataSet read_document(const pugi::xml_node& root, FileFormat& format) {
  if (std::strcmp(root.name(), "VTKFile") != 0) xml_failure(std::string("the root element is <") + root.name() + ">, not <VTKFile>");
  const std::string_view type = root.attribute("type").value();
  DataSet out;
  if (type == "PolyData") {
    out.kind = DataSetKind::PolyData;
  } else if (type == "ImageData") {
    out.kind = DataSetKind::StructuredPoints;
  } else if (type == "StructuredGrid") {
    out.kind = DataSetKind::StructuredGrid;
  } else if (type == "RectilinearGrid") {
    out.kind = DataSetKind::RectilinearGrid;
  } else if (type != "UnstructuredGrid") {
    xml_failure("unsupported VTKFile type '" + std::string(type) + "'");
  }
  if (out.kind != DataSetKind::UnstructuredGrid) return out;

  if (const auto order = root.attribute("byte_order")) {
    const std::string_view o = order.value();
    if (o == "BigEndian") {
      format.order = ByteOrder::Big;
    } else if (o != "LittleEndian") {
      xml_failure("unknown byte_order '" + std::string(o) + "'");
    }
  }
  if (const auto header = root.attribute("header_type")) {
    const std::string_view h = header.value();
    if (h == "UInt64") {
      format.header_width = 8;
    } else if (h != "UInt32") {
      xml_failure("unknown header_type '" + std::string(h) + "'");
    }
  }
  const std::string_view compressor = root.attribute("compressor").value();
  if (compressor == "vtkZLibDataCompressor") {
    format.codec = Codec::ZLib;
  } else if (compressor == "vtkLZ4DataCompressor") {
    format.codec = Codec::LZ4;
  } else if (compressor == "vtkLZMADataCompressor") {
    format.codec = Codec::LZMA;
  } else if (!compressor.empty()) {
    xml_failure("unknown compressor '" + std::string(compressor) + "'");
  }
  if (format.appended) {
    const std::string_view encoding = root.child("AppendedData").attribute("encoding").value();
    if (encoding == "base64") {
      format.appended_base64 = true;
    } else if (encoding != "raw") {
      xml_failure("unknown AppendedData encoding '" + std::string(encoding) + "'");
    }
  }
  const auto grid = root.child("UnstructuredGrid");
  if (!grid) xml_failure("<VTKFile> holds no <UnstructuredGrid>");
  ArrayReader arrays(format);
  for (const auto piece : grid.children("Piece")) out.pieces.push_back(read_piece(piece, arrays));
  return out;
}

std::string parse_failure(const pugi::xml_parse_result& r) {
  return "XML error: " + std::string(r.description()) + " at byte " + std::to_string(r.offset);
}

}  // namespace

ReadResult read_xml(std::string& bytes) {
  try {
    FileFormat format;
    pugi::xml_document doc;
    pugi::xml_parse_result parsed;
    // Raw appended data is no XML text: the document is parsed without it and the data is read
    // from the file's bytes by offset.
    const auto open = bytes.find("<AppendedData");
    if (open == std::string::npos) {
      parsed = doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    } else {
      const auto tag_end = bytes.find('>', open);
      if (tag_end == std::string::npos) xml_failure("the <AppendedData> tag is not closed");
      std::size_t underscore = tag_end + 1;
      while (underscore < bytes.size() && is_space(bytes[underscore])) ++underscore;
      if (bytes[tag_end - 1] == '/') {
        format.appended = std::string_view();
        underscore = tag_end;
      } else if (underscore >= bytes.size() || bytes[underscore] != '_') {
        load_failure("the appended data does not start with '_'");
      }
      std::string document = bytes.substr(0, tag_end + 1);
      if (!format.appended) {
        const auto close = bytes.rfind("</AppendedData>");
        if (close == std::string::npos || close < underscore) xml_failure("the <AppendedData> element is not closed");
        format.appended = std::string_view(bytes).substr(underscore + 1, close - underscore - 1);
        document += "</AppendedData>";
        document.append(bytes, close + std::strlen("</AppendedData>"));
      } else {
        document.append(bytes, tag_end + 1);
      }
      parsed = doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
    }
    if (!parsed) return parse_failure(parsed);
    return read_document(doc.document_element(), format);
  } catch (const Failure& f) {
    if (f.malformed) return Oversized{f.message};
    return f.message;
  }
}

}  // namespace velkran::io::vtk
