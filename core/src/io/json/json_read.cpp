/*
 * Reads the JSON mesh record into a mesh::UMeshBase through a reader built on the scanner's
 * byte-level calls. read_document starts at read_mesh; each record goes through read_record, which
 * hands each known member to a callback that reads its value into an optional, and nested records
 * (blocks, connectivity, "Poly", array objects) are read by the same calls one level down. run
 * turns either failure the scanner throws into a parse error, and a mesh that parses must also
 * pass record::check_read_mesh. read_json opens the file first and reports an OS failure as an I/O
 * error.
 */
#include "io/json/json_read.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "io/file_access.h"
#include "io/json/json_scanner.h"
#include "io/mesh_record.h"

namespace velkran::io::json {

namespace {

using mesh::ArrayF64;
using mesh::ArrayU64;
using mesh::ElementType;
namespace rec = record;

// The mesh record read from the JSON values the scanner finds.
class JsonReader : Scanner {
 public:
  using Scanner::Scanner;

  mesh::UMeshBase read_document() {
    auto m = read_mesh();
    // After the mesh only whitespace may remain; peek_ws gives -1 only at the end of the input.
    if (peek_ws() != -1) fail("trailing characters");
    return m;
  }

 private:
  // --- array objects and records ---------------------------------------------------------------

  void read_version() {
    const std::uint64_t v = read_u64(rec::kExpectVersion);
    // The range is checked before the version itself: 300 fails as an invalid value, 2 as an
    // unknown version.
    if (v > 255) fail(rec::invalid_value(rec::describe_unsigned(v), rec::kExpectVersion));
    if (v != 1) fail(rec::unknown_version(v));
  }

  // "dim": exactly `fixed` entries, or any number when `fixed` is 0.
  mesh::Shape read_dims(std::size_t fixed) {
    if (fixed == 0) {
      // With no fixed count nothing is reserved, since no length is known ahead.
      const auto v = read_list<std::uint64_t>(0);
      return mesh::Shape(v.begin(), v.end());
    }
    const int c = peek_ws();
    const auto expected = rec::expect_dims(fixed);
    if (c != '[') invalid_type(c, expected);
    bump();
    mesh::Shape shape;
    // read_in_order fails when fewer than `fixed` entries come, and end_seq fails when more do.
    read_in_order(fixed, expected, [&](std::size_t) { shape.push_back(read_u64()); });
    end_seq();
    return shape;
  }

  template <class T>
  mesh::NdArray<T> build_array(rec::ArrayParts<T>& parts) {
    if (auto fault = parts.fault()) fail(*fault);
    return std::move(parts).build();
  }

  // The value of the array object's member `member` ("v", "dim" or "data").
  template <class T>
  void read_array_member(rec::ArrayParts<T>& parts, std::string_view member, std::size_t fixed) {
    if (member == "v") {
      read_version();
      parts.has_v = true;
    } else if (member == "dim") {
      parts.dim = read_dims(fixed);
    } else {
      // Members come in any order, so "dim" may not be known yet; the hint also gets value_budget,
      // the number of values the rest of the input could still hold.
      parts.data = read_list<T>(rec::reserve_hint(parts.dim, value_budget()));
    }
  }

  // An array object; `fixed` is its number of axes, 0 for any. Unlike the other records it
  // refuses unknown members, and of a repeated member the last one counts.
  template <class T>
  mesh::NdArray<T> read_array(std::size_t fixed) {
    rec::ArrayParts<T> parts;
    const int c = peek_ws();
    if (c == '{') {
      bump();
      bool first = true;
      while (has_next_key(first)) {
        const auto& key = read_string();
        // The table's entry, not `key`, is passed on: `key` refers to the scanner's scratch
        // string, which the next string read overwrites.
        const auto member = std::find(std::begin(rec::kArrayMemberOrder), std::end(rec::kArrayMemberOrder), key);
        if (member == std::end(rec::kArrayMemberOrder)) fail(rec::unknown_field(key, rec::kArrayMembers));
        parse_colon();
        read_array_member(parts, *member, fixed);
      }
      // The array is built while the closing brace is only peeked, so a fault is reported at that
      // brace.
      auto a = build_array(parts);
      bump();
      return a;
    }
    if (c != '[') invalid_type(c, rec::kExpectArray);
    bump();
    // In the array form the members are read in the table's order, one value each.
    read_in_order(std::size(rec::kArrayMemberOrder), rec::kExpectArray,
                  [&](std::size_t k) { read_array_member(parts, rec::kArrayMemberOrder[k], fixed); });
    auto a = build_array(parts);
    end_seq();
    return a;
  }

  // A mesh, block or "Poly" record: an object whose members come in any order, unknown ones
  // skipped whole and known ones once each, none missing; or an array of the member values in
  // member order. read_member(name) reads the value of the member `name`.
  template <class F>
  void read_record(const rec::RecordShape& shape, F&& read_member) {
    const int c = peek_ws();
    if (c == '{') {
      bump();
      rec::MembersMet met;
      bool first = true;
      while (has_next_key(first)) {
        const auto k = shape.member_index(read_string());
        // Only known members are counted, so a repeated unknown member is skipped each time
        // without failing.
        if (k && met.again(*k)) fail(rec::duplicate_field(shape.members[*k]));
        parse_colon();
        if (k) {
          read_member(shape.members[*k]);
        } else {
          skip_value();
        }
      }
      // Missing members are found only at the closing brace, which has been peeked and so marks
      // the place of the failure.
      if (auto missing = met.first_missing(shape)) fail(rec::missing_field(*missing));
      return bump();
    }
    if (c != '[') invalid_type(c, shape.expect);
    bump();
    read_in_order(shape.members.size(), shape.expect_seq, [&](std::size_t k) { read_member(shape.members[k]); });
    end_seq();
  }

  // --- element types, connectivity, maps -------------------------------------------------------

  ElementType element_type_named(const std::string& name) {
    const auto t = mesh::element_type_from_name(name);
    if (!t) fail(rec::unknown_variant(name, rec::element_type_names()));
    return *t;
  }

  // The name of an enum variant given as an object's only member: the member's key.
  const std::string& read_variant_key() {
    const int c = peek_ws();
    if (c == '"') return read_string();
    // A byte that starts some other value is read and described as the wrong type; -1 gives the
    // end-of-input message.
    if (c == '-' || is_digit(c) || c == 'n' || c == 't' || c == 'f' || c == '[' || c == '{' || c == -1) {
      invalid_type(c, rec::kExpectVariantName);
    }
    // Both fail and invalid_type never return, so no value is returned here.
    fail("expected value");
  }

  // The closing brace after an enum variant given as an object.
  void end_variant_object() { expect_byte('}', "EOF while parsing an object", "expected value"); }

  // "cell_type": a name, or {"NAME": null}.
  ElementType read_element_type_value() {
    const int c = peek_ws();
    if (c == '"') return element_type_named(read_string());
    if (c == -1) fail("EOF while parsing a value");
    if (c != '{') fail("expected value");
    bump();
    const ElementType t = element_type_named(read_variant_key());
    parse_colon();
    const int v = peek_ws();
    // A unit variant given as an object must map its name to null.
    if (v != 'n') invalid_type(v, rec::kExpectUnit);
    bump();
    parse_ident("ull");
    end_variant_object();
    return t;
  }

  mesh::IndirectIndex read_poly() {
    std::optional<ArrayU64> data, offsets;
    read_record(rec::kPolyRecord, [&](std::string_view member) {
      (member == "data" ? data : offsets) = read_array<std::uint64_t>(1);
    });
    // Both optionals are set here because read_record fails when a member of kPolyRecord is
    // missing.
    return mesh::IndirectIndex(std::move(*data), std::move(*offsets));
  }

  mesh::ConnectivityBase read_connectivity() {
    const int c = peek_ws();
    if (c == '"') {
      const auto& name = read_string();
      // "Regular" and "Poly" carry data, so as bare strings they are unit variants where a newtype
      // variant is needed.
      if (name == "Regular" || name == "Poly") fail(rec::invalid_type("unit variant", rec::kExpectNewtype));
      fail(rec::unknown_variant(name, rec::kConnectivityVariants));
    }
    if (c == -1) fail("EOF while parsing a value");
    if (c != '{') fail("expected value");
    bump();
    const auto& name = read_variant_key();
    // The connectivity is built in one of two branches and returned only after the closing brace
    // is read.
    std::optional<mesh::ConnectivityBase> conn;
    if (name == "Regular") {
      parse_colon();
      conn.emplace(read_array<std::uint64_t>(2));
    } else if (name == "Poly") {
      parse_colon();
      conn.emplace(read_poly());
    } else {
      fail(rec::unknown_variant(name, rec::kConnectivityVariants));
    }
    end_variant_object();
    return std::move(*conn);
  }

  // Reads `{key: value, ...}` calling on_entry(key) with the colon read; on_entry reads the value.
  template <class F>
  void read_map(F&& on_entry) {
    const int c = peek_ws();
    if (c != '{') invalid_type(c, rec::kExpectMap);
    bump();
    bool first = true;
    while (has_next_key(first)) {
      // The key is copied out of the scratch string before on_entry reads the value, which may
      // read other strings.
      std::string key = read_string();
      on_entry(std::move(key));
    }
    bump();
  }

  mesh::FieldMap read_fields() {
    mesh::FieldMap fields;
    read_map([&](std::string key) {
      parse_colon();
      // Of a repeated field name the last value counts.
      fields.insert_or_assign(std::move(key), read_array<double>(0));
    });
    return fields;
  }

  mesh::GroupMap read_groups() {
    mesh::GroupMap groups;
    read_map([&](std::string key) {
      parse_colon();
      const auto members = read_list<std::uint64_t>(0);
      // Repeated indices within a group collapse into one entry of the set.
      groups.insert_or_assign(std::move(key), std::set<std::uint64_t>(members.begin(), members.end()));
    });
    return groups;
  }

  mesh::BlockMap read_blocks() {
    mesh::BlockMap blocks;
    read_map([&](std::string key) {
      // The key is checked before the colon, so an unknown element type is reported at the key.
      const ElementType t = element_type_named(key);
      parse_colon();
      blocks.insert_or_assign(t, read_block());
    });
    return blocks;
  }

  mesh::ElementBlockBase read_block() {
    std::optional<ElementType> cell_type;
    std::optional<mesh::ConnectivityBase> connectivity;
    std::optional<mesh::FieldMap> fields;
    std::optional<ArrayU64> families;
    std::optional<mesh::GroupMap> groups;
    read_record(rec::kBlockRecord, [&](std::string_view member) {
      if (member == "cell_type") {
        cell_type = read_element_type_value();
      } else if (member == "connectivity") {
        connectivity.emplace(read_connectivity());
      } else if (member == "fields") {
        fields = read_fields();
      } else if (member == "families") {
        families = read_array<std::uint64_t>(1);
      } else {
        groups = read_groups();
      }
    });
    // Every optional is set here, as read_record has already failed on any missing member.
    return mesh::ElementBlockBase{*cell_type, std::move(*connectivity), std::move(*fields), std::move(*families),
                                  mesh::ArcGroups(std::move(*groups))};
  }

  mesh::UMeshBase read_mesh() {
    std::optional<ArrayF64> coords;
    std::optional<mesh::BlockMap> blocks;
    read_record(rec::kMeshRecord, [&](std::string_view member) {
      if (member == "coords") {
        coords = read_array<double>(2);
      } else {
        blocks = read_blocks();
      }
    });
    return mesh::UMeshBase(std::move(*coords), std::move(*blocks));
  }
};

// Both failure types end as a parse error; the text of a read failure comes from the system, not
// from the JSON.
std::variant<mesh::UMeshBase, VelkranIOError> run(JsonReader& reader) {
  try {
    auto m = reader.read_document();
    if (auto bad = record::check_read_mesh(m)) return std::move(*bad);
    return m;
  } catch (const ParseFailure& f) {
    return parse_error(f.message);
  } catch (const ReadFailure& f) {
    return parse_error(f.text);
  }
}

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> read_json(const std::string& path) {
  auto opened = open_for_reading(path);
  // A file that cannot be opened is reported as an I/O error, not as a parse error.
  if (auto* err = std::get_if<OsError>(&opened)) return io_error(std::move(*err));
  JsonReader reader(std::get<FileHandle>(opened));
  return run(reader);
}

std::variant<mesh::UMeshBase, VelkranIOError> read_json_text(std::string_view text) {
  JsonReader reader(text);
  return run(reader);
}

}  // namespace velkran::io::json
