// Printed (debug) forms: the one-line and the indented multi-line layouts of records, tuples,
// maps, lists and sets, the float text and the quoted string form. Every type that prints
// itself does so through `DebugWriter`, so nested values indent correctly in the pretty layout.
//
//   compact: Name { a: 1, b: [1, 2] }
//   pretty:  Name {
//                a: 1,
//                b: [
//                    1,
//                    2,
//                ],
//            }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkran::mesh {

class DebugWriter {
 public:
  explicit DebugWriter(bool pretty) : pretty_(pretty) {}

  bool pretty() const { return pretty_; }
  // Writes text; in the pretty layout every new line starts with the current indentation.
  void write(std::string_view text);
  void indent() { ++level_; }
  void dedent() { --level_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pretty_;
  int level_ = 0;
  bool on_newline_ = false;
};

// Shortest decimal digits that read back as `value` (finite, non-zero): value = 0.d1d2...dn x 10^(exponent+1),
// i.e. `exponent` is the decimal exponent of the first digit.
struct ShortestDigits {
  char buf[24];  // 17 significant digits at most; no allocation per number
  int count = 0;
  int exponent = 0;
  std::string_view digits() const { return {buf, static_cast<std::size_t>(count)}; }
};
ShortestDigits shortest_digits(double value);

// Float text of printed forms: "1.0", "0.0001", "1e-5", "1.5e-7", "1e16", "NaN", "inf", "-0.0".
std::string float_text(double value);
// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);
// Whether the bytes are UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view bytes);

// Plain (display) float text, never in exponent form and without a forced ".0":
// "0", "2.5", "-1", "0.0000001", "NaN", "inf".
std::string float_display_text(double value);
// A string literal: the text in double quotes with escapes ("\"", "\\", "\t", "\r", "\n", "\0",
// "\u{..}" for non-printable characters).
std::string string_literal(std::string_view text);

// Record: `Name { field: value, ... }`; a record without fields prints its bare name.
class RecordWriter {
 public:
  RecordWriter(DebugWriter& w, std::string_view name) : w_(w) { w_.write(name); }
  template <class F>
  RecordWriter& field(std::string_view name, F&& value) {
    open_entry();
    w_.write(name);
    w_.write(": ");
    value();
    close_entry();
    return *this;
  }
  // The same in two steps, for printers that walk deep trees without recursion: the field's
  // value is written between the two calls.
  RecordWriter& open_field(std::string_view name) {
    open_entry();
    w_.write(name);
    w_.write(": ");
    return *this;
  }
  RecordWriter& close_field() {
    close_entry();
    return *this;
  }
  void finish();

 private:
  void open_entry();
  void close_entry();
  DebugWriter& w_;
  bool has_fields_ = false;
};

// Tuple: `Name(a, b)`.
class TupleWriter {
 public:
  TupleWriter(DebugWriter& w, std::string_view name) : w_(w) { w_.write(name); }
  template <class F>
  TupleWriter& item(F&& value) {
    open_entry();
    value();
    close_entry();
    return *this;
  }
  // The same in two steps (see RecordWriter::open_field).
  TupleWriter& open_item() {
    open_entry();
    return *this;
  }
  TupleWriter& close_item() {
    close_entry();
    return *this;
  }
  void finish();

 private:
  void open_entry();
  void close_entry();
  DebugWriter& w_;
  bool has_items_ = false;
};

// The open writers of one node of a tree printed without recursion (a stack of these replaces
// the call stack): a node with a record writes its children as the record's named fields, any
// other node as the items of its tuple. A node may hold both, the record inside a tuple item.
struct TreeNodeWriters {
  std::optional<TupleWriter> tuple;
  std::optional<RecordWriter> record;
  std::array<const char*, 2> field_names{};  // the record fields that hold the children

  void open_child(std::size_t k) {
    if (record) {
      record->open_field(field_names[k]);
    } else {
      tuple->open_item();
    }
  }
  void close_child() {
    if (record) {
      record->close_field();
    } else {
      tuple->close_item();
    }
  }
};

// Lists `[a, b]`, sets `{a, b}` and maps `{k: v}`.
class SeqWriter {
 public:
  SeqWriter(DebugWriter& w, char open, char close) : w_(w), close_(close) {
    char s[2] = {open, 0};
    w_.write(s);
  }
  template <class F>
  SeqWriter& item(F&& value) {
    open_entry();
    value();
    close_entry();
    return *this;
  }
  template <class K, class V>
  SeqWriter& entry(K&& key, V&& value) {
    open_entry();
    key();
    w_.write(": ");
    value();
    close_entry();
    return *this;
  }
  void finish();

 private:
  void open_entry();
  void close_entry();
  DebugWriter& w_;
  char close_;
  bool has_items_ = false;
};

// --- printed forms of the basic values ---------------------------------------------------------

inline void debug_fmt(DebugWriter& w, double v) { w.write(float_text(v)); }
inline void debug_fmt(DebugWriter& w, std::uint64_t v) { w.write(std::to_string(v)); }
inline void debug_fmt(DebugWriter& w, std::int64_t v) { w.write(std::to_string(v)); }
inline void debug_fmt(DebugWriter& w, std::uint32_t v) { w.write(std::to_string(v)); }
inline void debug_fmt(DebugWriter& w, int v) { w.write(std::to_string(v)); }
inline void debug_fmt(DebugWriter& w, bool v) { w.write(v ? "true" : "false"); }
inline void debug_fmt(DebugWriter& w, const std::string& v) { w.write(string_literal(v)); }
inline void debug_fmt(DebugWriter& w, std::string_view v) { w.write(string_literal(v)); }

template <class T>
void debug_fmt(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.write("None");
    return;
  }
  TupleWriter(w, "Some").item([&] { debug_fmt(w, *v); }).finish();
}

template <class T>
void debug_fmt(DebugWriter& w, const std::vector<T>& v) {
  SeqWriter s(w, '[', ']');
  for (const auto& x : v) s.item([&] { debug_fmt(w, x); });
  s.finish();
}

template <class T, std::size_t N>
void debug_fmt(DebugWriter& w, const std::array<T, N>& v) {
  SeqWriter s(w, '[', ']');
  for (const auto& x : v) s.item([&] { debug_fmt(w, x); });
  s.finish();
}

template <class T, class C>
void debug_fmt(DebugWriter& w, const std::set<T, C>& v) {
  SeqWriter s(w, '{', '}');
  for (const auto& x : v) s.item([&] { debug_fmt(w, x); });
  s.finish();
}

template <class K, class V, class C>
void debug_fmt(DebugWriter& w, const std::map<K, V, C>& m) {
  SeqWriter s(w, '{', '}');
  for (const auto& kv : m) s.entry([&] { debug_fmt(w, kv.first); }, [&] { debug_fmt(w, kv.second); });
  s.finish();
}

// The printed form of any value with a `debug_fmt` overload: one line, or the indented layout.
template <class T>
std::string debug_string(const T& value, bool pretty = false) {
  DebugWriter w(pretty);
  debug_fmt(w, value);
  return w.take();
}

}  // namespace velkran::mesh
