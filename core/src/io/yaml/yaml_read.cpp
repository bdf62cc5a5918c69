/*
 * Builds a mesh record from one YAML document by pulling events from EventSource and descending
 * through the record: read_mesh, read_blocks and read_block, then connectivity, fields, groups and
 * array objects, down to read_list and the scalar converters. resolve types each scalar by YAML's
 * core schema, so only plain, untagged or core-tagged scalars can be numbers, nulls or booleans.
 * Every fault is thrown as a Failure whose text starts with the path kept in path_, which
 * PathScope pushes and pops around each member. read_document asks the event source for a stream
 * fault before letting a record fault through, and read_yaml_text turns both Failure and
 * SyntaxFailure into parse errors and runs the mesh checks on success.
 */
#include "io/yaml/yaml_read.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "io/file_access.h"
#include "io/mesh_record.h"
#include "io/yaml/yaml_events.h"

namespace velkran::io::yaml {

namespace {

using mesh::ArrayF64;
using mesh::ArrayU64;
using mesh::ElementType;
namespace rec = record;

// Phrases of what was expected, for the messages of rec::invalid_type: kExpectFieldName is used
// for the keys of records and kExpectString for the keys of maps (see read_mapping).
constexpr std::string_view kExpectTag = "a YAML tag starting with '!'";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectFieldName = "field identifier";

// What a scalar reads as.
struct Scalar {
  // Only the member matching kind is set; text always keeps the scalar's own text, so a Text
  // scalar is described by it.
  enum Kind { Null, Bool, Unsigned, Signed, Float, Text } kind = Text;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string_view text;

  std::string describe() const {
    switch (kind) {
      case Null: return "null";
      case Bool: return b ? "boolean `true`" : "boolean `false`";
      case Unsigned: return rec::describe_unsigned(u);
      case Signed: return rec::describe_integer(i);
      case Float: return rec::describe_float(f);
      case Text: break;
    }
    return rec::describe_string(text);
  }
};

// Letters a to f (either case) count 10 to 15 and every other character counts 99, so it fails in
// any base: "1f" passes in base 16 and fails in base 10. An empty string fails.
bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (v >= base) return false;
  }
  return true;
}

// An integer in decimal (no leading zero unless it is "0") or after 0x, 0o or 0b; the magnitude.
std::optional<std::uint64_t> parse_magnitude(std::string_view s) {
  int base = 10;
  // A prefix needs at least one digit after it; "0x" alone has size 2 and falls to the
  // leading-zero rule, which rejects it, while "0" alone passes.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return std::nullopt;
  }
  if (!all_digits(s, base)) return std::nullopt;
  std::uint64_t v = 0;
  // all_digits has already ruled out signs and stray characters; from_chars still reports
  // result_out_of_range above 2^64-1, so "18446744073709551616" gives nullopt and resolve goes on
  // to read it as a float.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The float syntax of YAML's core schema: [-+]?(.digits | digits(.digits?)?)([eE][-+]?digits)?
bool float_syntax(std::string_view s) {
  // "1." (one integer digit), ".5" and "1e5" pass; "." has no digits and "1e" has no exponent
  // digits, so both fail.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Scalar resolve(const Event& e) {
  Scalar s;
  s.text = e.value;
  // A quoted scalar, one with a tag outside the core namespace, or one tagged !!str stays text;
  // other core tags such as !!int do not constrain the reading, which goes by content alone.
  const bool core_tag = e.tag.empty() || e.tag.starts_with("tag:yaml.org,2002:");
  if (!e.plain || !core_tag || e.tag == "tag:yaml.org,2002:str") return s;
  const std::string_view v = e.value;
  // An empty plain value is null here; read_list and read_mapping test empty_value first, so there
  // it stands for an empty collection instead.
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") {
    s.kind = Scalar::Null;
    return s;
  }
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") {
    s.kind = Scalar::Bool;
    s.b = v[0] == 't' || v[0] == 'T';
    return s;
  }
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF") {
    s.kind = Scalar::Float;
    s.f = std::numeric_limits<double>::infinity();
    return s;
  }
  if (v == "-.inf" || v == "-.Inf" || v == "-.INF") {
    s.kind = Scalar::Float;
    s.f = -std::numeric_limits<double>::infinity();
    return s;
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    s.kind = Scalar::Float;
    s.f = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  // One leading sign is taken off: "+5" reads as Unsigned 5, "-0x10" as Signed -16, and "-0" as
  // Signed 0.
  const bool negative = v[0] == '-';
  const std::string_view body = v[0] == '+' || v[0] == '-' ? v.substr(1) : v;
  // A decimal with a leading zero ("007") is a text, not a number of any kind.
  if (body.size() > 1 && body[0] == '0' && all_digits(body, 10)) return s;
  if (auto mag = parse_magnitude(body)) {
    if (!negative) {
      s.kind = Scalar::Unsigned;
      s.u = *mag;
      return s;
    }
    // Magnitudes up to 2^63 negate into int64 through unsigned wrap-around: 2^63 becomes 0 - 2^63,
    // which casts to the int64 minimum. A larger negative magnitude falls through and reads as a
    // float.
    if (*mag <= (std::uint64_t{1} << 63)) {
      s.kind = Scalar::Signed;
      s.i = static_cast<std::int64_t>(std::uint64_t{0} - *mag);
      return s;
    }
  }
  if (float_syntax(v)) {
    double d = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for
    // from_chars to read.
    const char* first = v.data() + (v[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, v.data() + v.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Below the smallest subnormal the value is a signed zero; above the largest it is no
      // float at all.
      if (rec::beyond_float_range(v)) return s;
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return s;
    }
    s.kind = Scalar::Float;
    s.f = d;
  }
  return s;
}

// Collections are named by their kind; any scalar is named by its resolved value, for messages of
// the form "invalid type: X, expected Y".
std::string describe_node(const Event& e) {
  if (e.kind == Kind::SeqStart) return "sequence";
  if (e.kind == Kind::MapStart) return "map";
  return resolve(e).describe();
}

// An empty plain value stands for an empty mapping or sequence.
bool empty_value(const Event& e) { return e.kind == Kind::Scalar && e.plain && e.value.empty() && e.tag.empty(); }

// Thrown by YamlBuilder with the whole message already built, path and place included.
struct Failure {
  std::string text;
};

// Reads the record top-down from src_; each read_* method is handed the first event of its node
// and must consume that node to its end, leaving src_ at the next key or closing event of its
// parent.
class YamlBuilder {
 public:
  // Each value of the text takes at least two bytes, which bounds what a list may reserve.
  explicit YamlBuilder(std::string_view text) : src_(text), budget_(text.size() / 2 + 1) {}

  // A text without any document fails with this message before anything else is read.
  mesh::UMeshBase read_document() {
    if (!src_.begin_document()) throw Failure{"EOF while parsing a value"};
    try {
      // end_document runs only after the whole root record is built, so a second document is found
      // once the first has been read through.
      auto m = read_mesh(src_.next());
      src_.end_document();
      return m;
    } catch (const Failure& f) {
      // The stream must hold exactly one well-formed document before its record is judged.
      if (auto fault = src_.stream_fault()) throw Failure{std::move(*fault)};
      throw;
    }
  }

 private:
  // --- failures --------------------------------------------------------------------------------

  std::string path_text(std::optional<std::size_t> index) const {
    // Segments are joined by dots and the list position is appended: path {"element_blocks",
    // "TRI3", "families", "data"} with index 3 gives "element_blocks.TRI3.families.data[3]".
    std::string out;
    for (const auto& seg : path_) {
      if (!out.empty()) out += '.';
      out += seg;
    }
    if (index) out += "[" + std::to_string(*index) + "]";
    return out;
  }

  // Fails at the node starting at `m`, whose place in the record is the current path (and the
  // list position `index` when given).
  [[noreturn]] void fail(const Mark& m, const std::string& message, std::optional<std::size_t> index = std::nullopt) {
    std::string text = path_text(index);
    if (!text.empty()) text += ": ";
    text += message;
    if (m.line != 0 || m.column != 0) text += place_text(m);
    throw Failure{std::move(text)};
  }

  // Pushes a path segment for its lifetime; fail reads path_ before throwing, so the segment is in
  // the message, and the destructor pops it while the exception unwinds.
  struct PathScope {
    YamlBuilder& b;
    PathScope(YamlBuilder& builder, std::string seg) : b(builder) { b.path_.push_back(std::move(seg)); }
    ~PathScope() { b.path_.pop_back(); }
  };

  // --- scalars ---------------------------------------------------------------------------------

  double to_f64(const Event& e, std::size_t index) {
    // Integers of either sign are accepted and converted to double; nulls, booleans and texts fail
    // with their own description.
    if (e.kind != Kind::Scalar) fail(e.mark, rec::invalid_type(describe_node(e), rec::kExpectF64), index);
    const Scalar s = resolve(e);
    switch (s.kind) {
      case Scalar::Float: return s.f;
      case Scalar::Unsigned: return static_cast<double>(s.u);
      case Scalar::Signed: return static_cast<double>(s.i);
      default: fail(e.mark, rec::invalid_type(s.describe(), rec::kExpectF64), index);
    }
  }

  // "-0" resolves as Signed 0 and is accepted; any other negative is an invalid value, while
  // floats such as "1.0", nulls and texts are an invalid type.
  std::uint64_t to_u64(const Event& e, std::optional<std::size_t> index, std::string_view expected = rec::kExpectU64) {
    if (e.kind != Kind::Scalar) fail(e.mark, rec::invalid_type(describe_node(e), expected), index);
    const Scalar s = resolve(e);
    if (s.kind == Scalar::Unsigned) return s.u;
    if (s.kind == Scalar::Signed) {
      if (s.i == 0) return 0;
      fail(e.mark, rec::invalid_value(s.describe(), expected), index);
    }
    fail(e.mark, rec::invalid_type(s.describe(), expected), index);
  }

  // --- lists and array objects -----------------------------------------------------------------

  template <class T>
  mesh::ArrayBuffer<T> read_list(const Event& first, std::size_t reserve) {
    mesh::ArrayBuffer<T> out;
    // An empty plain value is an empty list, so "data:" with nothing after it gives no entries.
    if (empty_value(first)) return out;
    if (first.kind != Kind::SeqStart) fail(first.mark, rec::invalid_type(describe_node(first), rec::kExpectSeq));
    // The reservation comes from the caller: read_dims passes 0, read_array a hint bounded by
    // budget_.
    out.reserve(reserve);
    for (std::size_t i = 0;; ++i) {
      const Event e = src_.next();
      // Each entry event is converted as soon as it is pulled; i is its position, reported after
      // the path when an entry fails.
      if (e.kind == Kind::SeqEnd) break;
      if constexpr (std::is_same_v<T, double>) {
        out.push_back(to_f64(e, i));
      } else {
        out.push_back(to_u64(e, i));
      }
    }
    return out;
  }

  // "dim": exactly `fixed` entries, or any number when `fixed` is 0.
  mesh::Shape read_dims(const Event& first, std::size_t fixed) {
    // Too few entries and too many get different messages: with fixed 2, [3] fails with
    // expect_dims(2) and [1, 2, 3] with "sequence of 2 elements".
    const Mark m = first.mark;
    const auto v = read_list<std::uint64_t>(first, 0);
    if (fixed != 0 && v.size() < fixed) fail(m, rec::invalid_length(v.size(), rec::expect_dims(fixed)));
    if (fixed != 0 && v.size() > fixed) {
      fail(m, rec::invalid_length(v.size(), "sequence of " + std::to_string(fixed) + (fixed == 1 ? " element" : " elements")));
    }
    return mesh::Shape(v.begin(), v.end());
  }

  // The text of a mapping key.
  std::string key_text(const Event& k, std::string_view expected) {
    // The key is copied because the texts of an event stay valid only until the next event is
    // asked for, and on_member reads on.
    if (k.kind != Kind::Scalar) fail(k.mark, rec::invalid_type(describe_node(k), expected));
    return std::string(k.value);
  }

  // Calls on_member(key, key_mark) for every key of a mapping node whose first event is given;
  // on_member reads the value.
  template <class F>
  void read_mapping(const Event& first, std::string_view expected, F&& on_member) {
    // on_member must consume exactly one value node, because the next pull is expected to be a key
    // or the closing MapEnd.
    if (empty_value(first)) return;
    if (first.kind != Kind::MapStart) fail(first.mark, rec::invalid_type(describe_node(first), expected));
    for (;;) {
      const Event k = src_.next();
      if (k.kind == Kind::MapEnd) return;
      const Mark km = k.mark;
      // Keys of plain maps are described as strings, keys of records, arrays and the rest as field
      // identifiers.
      on_member(key_text(k, expected == rec::kExpectMap ? kExpectString : kExpectFieldName), km);
    }
  }

  template <class T>
  mesh::NdArray<T> read_array(const Event& first, std::size_t fixed) {
    const Mark m = first.mark;
    // Members may come in any order; parts gathers them and judges completeness and shape only
    // once the mapping is closed.
    rec::ArrayParts<T> parts;
    read_mapping(first, rec::kExpectArray, [&](const std::string& key, const Mark& km) {
      if (key == "v") {
        std::uint64_t v = 0;
        {
          PathScope scope(*this, key);
          const Event e = src_.next();
          const Mark vm = e.mark;
          v = to_u64(e, std::nullopt, rec::kExpectVersion);
          // A version over 255 is an invalid value at "v" itself (300, for example); one from 0 to
          // 255 other than 1 fails as an unknown version at the array object's own place, outside
          // the "v" scope.
          if (v > 255) fail(vm, rec::invalid_value(rec::describe_unsigned(v), rec::kExpectVersion));
        }
        if (v != 1) fail(m, rec::unknown_version(v));  // a fault of the array object itself
        parts.has_v = true;
      } else if (key == "dim") {
        PathScope scope(*this, key);
        parts.dim = read_dims(src_.next(), fixed);
      } else if (key == "data") {
        PathScope scope(*this, key);
        // Only a "dim" met before "data" can inform the hint; reserve_hint also gets budget_ so a
        // large declared shape does not reserve beyond what the text could hold.
        parts.data = read_list<T>(src_.next(), rec::reserve_hint(parts.dim, budget_));
      } else {
        fail(km, rec::unknown_field(key, rec::kArrayMembers));
      }
    });
    // Faults of the assembled parts are reported at the start of the array object, under the path
    // of the member holding it.
    if (auto fault = parts.fault()) fail(m, *fault);
    return std::move(parts).build();
  }

  // --- element types and connectivity ----------------------------------------------------------

  ElementType element_type_named(std::string_view name, const Mark& m) {
    const auto t = mesh::element_type_from_name(name);
    if (!t) fail(m, rec::unknown_variant(name, rec::element_type_names()));
    return *t;
  }

  // "cell_type": a scalar naming the type, or an empty node tagged with the name.
  ElementType read_cell_type(const Event& e) {
    // "cell_type: TRI3" names the type by its text; "cell_type: !TRI3" names it by its tag, and
    // its value must then be null, typically empty.
    if (e.kind != Kind::Scalar) fail(e.mark, rec::invalid_type(describe_node(e), kExpectTag));
    if (e.tag.starts_with("!") && !e.tag.starts_with("!!")) {
      const ElementType t = element_type_named(e.tag.substr(1), e.mark);
      // The tag is dropped from this copy so the value is resolved by content alone: "!TRI3 ~" is
      // null, "!TRI3 x" fails as text.
      const Scalar s = resolve(Event{Kind::Scalar, e.plain, e.value, {}, e.mark});
      if (s.kind != Scalar::Null) fail(e.mark, rec::invalid_type(s.describe(), rec::kExpectUnit));
      return t;
    }
    // Without a single-'!' tag the scalar's text names the type, whatever its tag.
    return element_type_named(e.value, e.mark);
  }

  mesh::IndirectIndex read_poly(const Event& first) {
    // read_record fails when either member is missing, so both optionals are set by the time they
    // are dereferenced; any member not named "data" is stored as the offsets.
    std::optional<ArrayU64> data, offsets;
    read_record(first, rec::kPolyRecord, [&](std::string_view member, const Event& e) {
      (member == "data" ? data : offsets) = read_array<std::uint64_t>(e, 1);
    });
    return mesh::IndirectIndex(std::move(*data), std::move(*offsets));
  }

  mesh::ConnectivityBase read_connectivity(const Event& e) {
    // An untagged node or a core-tagged scalar cannot name a variant: a collection fails expecting
    // a tag, the bare names "Regular" and "Poly" fail as unit variants where a newtype is
    // expected, and any other text is an unknown variant.
    if (e.tag.empty() || (e.kind == Kind::Scalar && e.tag.starts_with("tag:yaml.org,2002:"))) {
      if (e.kind != Kind::Scalar) fail(e.mark, rec::invalid_type(describe_node(e), kExpectTag));
      if (e.value == "Regular" || e.value == "Poly") fail(e.mark, rec::invalid_type("unit variant", rec::kExpectNewtype));
      fail(e.mark, rec::unknown_variant(e.value, rec::kConnectivityVariants));
    }
    // One leading '!' is dropped, so "!Regular" gives "Regular"; a core tag on a collection keeps
    // its full text and ends as an unknown variant.
    const std::string_view variant = e.tag.starts_with("!") ? e.tag.substr(1) : e.tag;
    if (variant == "Regular") return mesh::ConnectivityBase(read_array<std::uint64_t>(e, 2));
    if (variant == "Poly") return mesh::ConnectivityBase(read_poly(e));
    fail(e.mark, rec::unknown_variant(variant, rec::kConnectivityVariants));
  }

  // --- maps and records ------------------------------------------------------------------------

  // A mesh, block or "Poly" record: a mapping whose unknown members are skipped whole and whose
  // known ones come once each, none missing. read_member(name, first) reads the value of the
  // member `name`, whose node starts with the event `first`.
  template <class F>
  void read_record(const Event& first, const rec::RecordShape& shape, F&& read_member) {
    // The mark is copied for the missing-member message, which is given at the record's start once
    // its mapping is closed.
    const Mark m = first.mark;
    rec::MembersMet met;
    read_mapping(first, shape.expect, [&](const std::string& key, const Mark& km) {
      const auto k = shape.member_index(key);
      // Unknown keys are skipped whole, their aliases counted by the event source but never
      // replayed.
      if (!k) return src_.skip_node();
      // A known key met a second time fails at the key's place, before its value is read.
      if (met.again(*k)) fail(km, rec::duplicate_field(key));
      PathScope scope(*this, key);
      // The member name is taken from shape.members, not from the key text, so read_member
      // compares it against the shape's own names.
      read_member(shape.members[*k], src_.next());
    });
    if (auto missing = met.first_missing(shape)) fail(m, rec::missing_field(*missing));
  }

  mesh::FieldMap read_fields(const Event& first) {
    mesh::FieldMap fields;
    // A field name met twice keeps the last array, as insert_or_assign replaces the earlier one.
    read_mapping(first, rec::kExpectMap, [&](const std::string& name, const Mark&) {
      PathScope scope(*this, name);
      fields.insert_or_assign(name, read_array<double>(src_.next(), 0));
    });
    return fields;
  }

  mesh::GroupMap read_groups(const Event& first) {
    mesh::GroupMap groups;
    read_mapping(first, rec::kExpectMap, [&](const std::string& name, const Mark&) {
      PathScope scope(*this, name);
      // A group is a plain sequence; the set orders and merges its members, so [3, 1, 3] becomes
      // {1, 3}.
      const auto members = read_list<std::uint64_t>(src_.next(), 0);
      groups.insert_or_assign(name, std::set<std::uint64_t>(members.begin(), members.end()));
    });
    return groups;
  }

  mesh::BlockMap read_blocks(const Event& first) {
    mesh::BlockMap blocks;
    read_mapping(first, rec::kExpectMap, [&](const std::string& key, const Mark& km) {
      // The key must name an element type; it is checked before the path segment is pushed, so the
      // message carries the path of the map.
      const ElementType t = element_type_named(key, km);
      PathScope scope(*this, key);
      blocks.insert_or_assign(t, read_block(src_.next()));
    });
    return blocks;
  }

  mesh::ElementBlockBase read_block(const Event& first) {
    std::optional<ElementType> cell_type;
    std::optional<mesh::ConnectivityBase> connectivity;
    std::optional<mesh::FieldMap> fields;
    std::optional<ArrayU64> families;
    std::optional<mesh::GroupMap> groups;
    // read_record enforces every member of kBlockRecord; the final else branch takes "groups".
    read_record(first, rec::kBlockRecord, [&](std::string_view member, const Event& e) {
      if (member == "cell_type") {
        cell_type = read_cell_type(e);
      } else if (member == "connectivity") {
        connectivity.emplace(read_connectivity(e));
      } else if (member == "fields") {
        fields = read_fields(e);
      } else if (member == "families") {
        families = read_array<std::uint64_t>(e, 1);
      } else {
        groups = read_groups(e);
      }
    });
    // Every optional is set here, as read_record has already failed on any missing member.
    return mesh::ElementBlockBase{*cell_type, std::move(*connectivity), std::move(*fields), std::move(*families),
                                  mesh::ArcGroups(std::move(*groups))};
  }

  mesh::UMeshBase read_mesh(const Event& first) {
    std::optional<ArrayF64> coords;
    std::optional<mesh::BlockMap> blocks;
    read_record(first, rec::kMeshRecord, [&](std::string_view member, const Event& e) {
      if (member == "coords") {
        // Coordinates must have exactly two dimensions, checked by read_dims.
        coords = read_array<double>(e, 2);
      } else {
        blocks = read_blocks(e);
      }
    });
    return mesh::UMeshBase(std::move(*coords), std::move(*blocks));
  }

  EventSource src_;
  // Half the text size plus one: a text of 1000 bytes bounds list reservations to 501 entries.
  std::size_t budget_;
  // Segments of the current position in the record, pushed and popped by PathScope.
  std::vector<std::string> path_;
};

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> read_yaml_text(std::string_view text) {
  try {
    YamlBuilder builder(text);
    auto m = builder.read_document();
    // The mesh is built first and checked as a whole afterwards, so structural faults of the text
    // are reported before consistency faults.
    if (auto bad = record::check_read_mesh(m)) return std::move(*bad);
    return m;
  } catch (const Failure& f) {
    return parse_error(f.text);
  } catch (const SyntaxFailure& f) {
    return parse_error(f.text);
  }
}

std::variant<mesh::UMeshBase, VelkranIOError> read_yaml(const std::string& path) {
  // The whole file is read into memory before parsing; an error from reading is returned as it is.
  auto text = read_whole_file(path);
  if (auto* err = std::get_if<VelkranIOError>(&text)) return std::move(*err);
  return read_yaml_text(std::get<std::string>(text));
}

}  // namespace velkran::io::yaml
