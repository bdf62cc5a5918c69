/*
 * Turns a mesh into JSON text: `put_mesh` walks the coordinates and each element block in a fixed
 * key order, and `put_block` and `put_array` emit the nested objects through one `JsonOut`.
 * `JsonOut` tracks the nesting depth and whether the open container has had an item yet, so commas
 * and pretty indentation come out right. Number lists go in bulk through `ValueListWriter`, with
 * separators built for the current depth. The string functions reserve an estimated size before
 * writing, and `write_json` refuses NaN and infinities before it touches the file.
 */
#include "io/json/json_write.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "io/file_access.h"
#include "io/file_replacement.h"
#include "io/float_text.h"
#include "io/value_list.h"
#include "mesh/array_buffer.h"

namespace velkran::io::json {

namespace {

using mesh::ArrayF64;
using mesh::ArrayU64;

void put_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

class JsonOut {
 public:
  JsonOut(TextSink& sink, bool pretty) : sink_(sink), lists_(sink), pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The comma and pretty newline come before the key, so the value written next never calls `item`
  // itself.
  void key(std::string_view name) {
    item();
    put_json_string(out(), name);
    out().append(pretty_ ? ": " : ":");
  }
  void string_value(std::string_view s) { put_json_string(out(), s); }
  void uint_value(std::uint64_t v) {
    char num[24];
    out().append(num, put_uint(num, v));
  }

  void float_list(std::span<const double> values) {
    begin_array();
    // An empty list leaves `first_` true, so `close` adds no newline and the output is "[]".
    if (values.empty()) return end_array();
    // Non-finite values become null; they are rare, so the fast path handles finite runs only.
    std::size_t begin = 0;
    // Splits the list into runs of finite values. For [1, NaN, 2], the run [1] gets the
    // first-element prefix, `item` writes ",null", and [2] is written with a leading comma because
    // `first_` is now false.
    while (begin < values.size()) {
      std::size_t end = begin;
      while (end < values.size() && std::isfinite(values[end])) ++end;
      if (end > begin) {
        // `first_` is still true here only when nothing has been written since `begin_array`.
        const auto prefixes = list_prefixes(begin == 0 && first_);
        lists_.put(values.subspan(begin, end - begin), prefixes, FloatSyntax::Json);
        first_ = false;
      }
      if (end < values.size()) {
        item();
        out().append("null");
        ++end;
      }
      begin = end;
    }
    end_array();
  }

  void uint_list(std::span<const std::uint64_t> values) {
    begin_array();
    if (!values.empty()) {
      lists_.put(values, list_prefixes(true));
      first_ = false;
    }
    end_array();
  }

 private:
  std::string& out() { return sink_.buf(); }
  void newline() {
    out() += '\n';
    out().append(2 * static_cast<std::size_t>(level_), ' ');
  }
  // Holds the rule that every element after the first in a container is preceded by a comma.
  void item() {
    if (!first_) out() += ',';
    first_ = false;
    if (pretty_) newline();
  }
  void open(char c) {
    out() += c;
    ++level_;
    first_ = true;
  }
  // The level drops before the newline, so the closing bracket lines up with the line that opened
  // it. Setting `first_` to false makes the container count as an item of its parent, and output
  // is only offered for flushing at these closes.
  void close(char c) {
    --level_;
    if (pretty_ && !first_) newline();
    out() += c;
    first_ = false;
    sink_.maybe_flush();
  }
  // The layout holds views into `indent_` and `rest_`, so those strings must not change until the
  // list is written. Compact text uses bare commas, and pretty text puts a newline and indent
  // before each element.
  ListLayout list_prefixes(bool first) {
    indent_.assign(1, '\n');
    indent_.append(2 * static_cast<std::size_t>(level_), ' ');
    rest_.assign(1, ',');
    rest_ += indent_;
    if (!pretty_) return ListLayout{first ? "" : ",", ",", ""};
    return ListLayout{first ? std::string_view(indent_) : std::string_view(rest_), rest_, ""};
  }

  TextSink& sink_;
  ValueListWriter lists_;
  bool pretty_;
  int level_ = 0;
  bool first_ = true;
  std::string indent_, rest_;
};

// Writes the array in standard (row-major) order, so the "data" list matches "dim" whatever the
// array's own layout is.
template <class T>
void put_array(JsonOut& j, const mesh::NdArray<T>& a) {
  j.begin_object();
  j.key("v");
  j.uint_value(1);
  j.key("dim");
  j.uint_list(std::vector<std::uint64_t>(a.shape().begin(), a.shape().end()));
  j.key("data");
  const auto s = a.to_standard();
  if constexpr (std::is_same_v<T, double>) {
    j.float_list(s.values());
  } else {
    j.uint_list(s.values());
  }
  j.end_object();
}

void put_block(JsonOut& j, const mesh::ElementBlockBase& b) {
  j.begin_object();
  j.key("cell_type");
  j.string_value(mesh::name(b.cell_type));
  j.key("connectivity");
  j.begin_object();
  if (b.connectivity.is_regular()) {
    j.key("Regular");
    put_array(j, b.connectivity.regular());
  } else {
    j.key("Poly");
    j.begin_object();
    j.key("data");
    put_array(j, b.connectivity.poly().data);
    j.key("offsets");
    put_array(j, b.connectivity.poly().offsets);
    j.end_object();
  }
  j.end_object();
  j.key("fields");
  j.begin_object();
  for (const auto& [name, values] : b.fields) {
    j.key(name);
    put_array(j, values);
  }
  j.end_object();
  j.key("families");
  put_array(j, b.families);
  j.key("groups");
  j.begin_object();
  for (const auto& [name, set] : b.groups.get()) {
    j.key(name);
    j.uint_list(std::vector<std::uint64_t>(set.begin(), set.end()));
  }
  j.end_object();
  j.end_object();
}

void put_mesh(TextSink& sink, const mesh::UMeshBase& m, bool pretty) {
  JsonOut j(sink, pretty);
  j.begin_object();
  j.key("coords");
  put_array(j, m.coords.get());
  j.key("element_blocks");
  j.begin_object();
  for (const auto& [type, block] : m.element_blocks) {
    j.key(mesh::name(type));
    put_block(j, block);
  }
  j.end_object();
  j.end_object();
}

// Room for the whole text, generous: every value at the deepest indentation a list reaches
// with its longest text, every name fully escaped, and a few lines per array. Reserving it
// up front spares the text its growth, where each doubling moves everything written so far
// into fresh memory; the room never written is never touched, so it costs address space only.
std::size_t text_room(const mesh::UMeshBase& m, bool pretty) {
  constexpr std::size_t kDeepestIndent = 2 * 8, kLongestNumber = 25, kPerArray = 256;
  const std::size_t per_value = kLongestNumber + (pretty ? 2 + kDeepestIndent : 1);
  std::size_t values = m.coords.size(), names = 0, arrays = 1;
  for (const auto& [type, block] : m.element_blocks) {
    if (block.connectivity.is_regular()) {
      values += block.connectivity.regular().size();
    } else {
      values += block.connectivity.poly().data.size() + block.connectivity.poly().offsets.size();
    }
    values += block.families.size();
    arrays += 4;
    for (const auto& [name, a] : block.fields) {
      values += a.size() + a.ndim();
      names += name.size();
      ++arrays;
    }
    for (const auto& [name, set] : block.groups.get()) {
      values += set.size();
      names += name.size();
      ++arrays;
    }
  }
  return values * per_value + names * 6 + arrays * kPerArray;
}

// Reserves the room, advised into huge pages like large array buffers: the text is written once,
// front to back, and its page faults are most of the cost of touching fresh memory.
void reserve_text(std::string& text, std::size_t room) {
  text.reserve(room);
  // The advice covers the whole capacity, which may be more than `room`.
  mesh::advise_huge_pages(text.data(), text.capacity());
}

// Keeps the first non-finite value met in `for_each` order, and ignores any later ones.
std::optional<double> first_non_finite(const ArrayF64& a) {
  std::optional<double> bad;
  a.for_each([&](double v) {
    if (!bad && !std::isfinite(v)) bad = v;
  });
  return bad;
}

}  // namespace

std::string mesh_to_json(const mesh::UMeshBase& mesh) {
  TextSink sink;
  // The buffer is sized from the compact estimate before writing, so the text can be written
  // without growing it.
  reserve_text(sink.buf(), text_room(mesh, false));
  put_mesh(sink, mesh, false);
  return sink.take();
}

std::string mesh_to_json_pretty(const mesh::UMeshBase& mesh) {
  TextSink sink;
  reserve_text(sink.buf(), text_room(mesh, true));
  put_mesh(sink, mesh, true);
  return sink.take();
}

std::optional<std::string> find_non_finite(const mesh::UMeshView& mesh) {
  if (auto v = first_non_finite(mesh.coords)) {
    return "the coordinates hold " + mesh::float_text(*v) + ", which JSON cannot represent";
  }
  for (const auto& [type, block] : mesh.element_blocks) {
    for (const auto& [name, values] : block.fields) {
      if (auto v = first_non_finite(values)) {
        return "field " + mesh::string_literal(name) + " of block " + std::string(mesh::name(type)) + " holds " +
               mesh::float_text(*v) + ", which JSON cannot represent";
      }
    }
  }
  return std::nullopt;
}

// Only coordinates and fields are checked, as they are the only float arrays. A failure while
// opening the file becomes an I/O error, and any other write failure becomes an encode error.
std::optional<VelkranIOError> write_json(const std::string& path, const mesh::UMeshView& mesh) {
  if (auto bad = find_non_finite(mesh)) return encode_error(std::move(*bad));
  if (auto failed = write_text_file(path, [&](TextSink& sink) { put_mesh(sink, mesh, true); })) {
    return failed->opening ? io_error(std::move(failed->error)) : encode_error(failed->error.text());
  }
  return std::nullopt;
}

}  // namespace velkran::io::json
