#include "io/json/json_read.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "io/file_access.h"
#include "io/mesh_record.h"
#include "mesh/debug_text.h"

namespace velkran::io::json {

namespace {

using mesh::ArrayF64;
using mesh::ArrayU64;
using mesh::ElementType;
namespace rec = record;

// A failure found while parsing, its text complete with the place.
struct ParseFailure {
  std::string message;
};
// The system failed while the open file was read.
struct ReadFailure {
  std::string text;
};

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool in_number_run(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

struct Number {
  enum Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  double as_double() const { return kind == Unsigned ? static_cast<double>(u) : kind == Signed ? static_cast<double>(i) : f; }
  std::string describe() const {
    return kind == Unsigned ? rec::describe_unsigned(u) : kind == Signed ? rec::describe_integer(i) : rec::describe_float(f);
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), win_(text.data()), total_(text.size()) {}
  explicit JsonReader(FileHandle& file) : file_(&file), total_(file.size_hint()) {
    buf_.resize(kBufferSize);
    p_ = end_ = win_ = buf_.data();
  }

  mesh::UMeshBase read_document() {
    auto m = read_mesh();
    if (peek_ws() != -1) fail("trailing characters");
    return m;
  }

 private:
  // --- bytes and places ------------------------------------------------------------------------

  // Makes more bytes available after end_, keeping [p_, end_); false at the end of the input.
  bool more() {
    if (!file_ || eof_) return false;
    // The place of a later failure needs the line feeds of the bytes let go.
    const std::size_t gone = static_cast<std::size_t>(p_ - win_);
    lines_before_ += static_cast<std::uint64_t>(std::count(win_, p_, '\n'));
    if (const void* last = memrchr(win_, '\n', gone)) {
      line_start_ = win_off_ + static_cast<std::uint64_t>(static_cast<const char*>(last) - win_) + 1;
    }
    win_off_ += static_cast<std::uint64_t>(p_ - win_);
    const std::size_t keep = static_cast<std::size_t>(end_ - p_);
    if (keep == buf_.size()) {
      std::string bigger(buf_.size() * 2, '\0');
      std::memcpy(bigger.data(), p_, keep);
      buf_.swap(bigger);
    } else if (keep > 0 && p_ != buf_.data()) {
      std::memmove(buf_.data(), p_, keep);
    }
    win_ = p_ = buf_.data();
    end_ = p_ + keep;
    auto got = file_->read_some(buf_.data() + keep, buf_.size() - keep);
    if (auto* err = std::get_if<OsError>(&got)) throw ReadFailure{err->text()};
    const auto n = std::get<std::size_t>(got);
    if (n == 0) {
      eof_ = true;
      return false;
    }
    end_ += n;
    return true;
  }

  std::uint64_t offset() const { return win_off_ + static_cast<std::uint64_t>(p_ - win_); }

  // The line and column of the last byte read (a peeked byte counts as read).
  [[noreturn]] void fail(const std::string& message) {
    const std::uint64_t pulled = offset() + (peeked_ ? 1 : 0);
    std::uint64_t lines = lines_before_, start = line_start_;
    const char* stop = win_ + (pulled - win_off_);
    for (const char* q = win_; q < stop; ++q) {
      if (*q == '\n') {
        ++lines;
        start = win_off_ + static_cast<std::uint64_t>(q - win_) + 1;
      }
    }
    throw ParseFailure{message + " at line " + std::to_string(lines + 1) + " column " + std::to_string(pulled - start)};
  }

  int peek() {
    if (p_ == end_ && !more()) {
      peeked_ = false;
      return -1;
    }
    peeked_ = true;
    return static_cast<unsigned char>(*p_);
  }
  void bump() {
    ++p_;
    peeked_ = false;
  }
  int next() {
    const int c = peek();
    if (c >= 0) bump();
    return c;
  }
  int peek_ws() {
    for (;;) {
      if (p_ == end_ && !more()) {
        peeked_ = false;
        return -1;
      }
      const char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      peeked_ = true;
      return static_cast<unsigned char>(c);
    }
  }

  // Values still possible in the rest of the input (each takes at least two bytes).
  std::size_t value_budget() const {
    const std::uint64_t here = offset();
    return total_ > here ? static_cast<std::size_t>((total_ - here) / 2 + 1) : 0;
  }

  // --- punctuation -----------------------------------------------------------------------------

  // Before an item of an array or object that `close` ends: false at `close` (left unread),
  // otherwise true with the separating comma read and `c` the item's first byte. `eof` and
  // `expected` are the messages of an input that ends, or goes on with something else, where
  // a comma or `close` must come.
  bool has_next_item(bool& first, char close, const char* eof, const char* expected, int& c) {
    c = peek_ws();
    if (c == close) return false;
    if (c == ',' && !first) {
      bump();
      c = peek_ws();
    } else if (c == -1) {
      fail(eof);
    } else if (first) {
      first = false;
    } else {
      fail(expected);
    }
    if (c == close) fail("trailing comma");
    if (c == -1) fail("EOF while parsing a value");
    return true;
  }

  // Before a member of an object: true when a key (a string) follows, false at the closing
  // brace (left unread).
  bool has_next_key(bool& first) {
    int c;
    if (!has_next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`", c)) return false;
    if (c != '"') fail("key must be a string");
    return true;
  }

  // Before an element of an array: true when a value follows, false at the closing bracket
  // (left unread).
  bool has_next_element(bool& first) {
    int c;
    return has_next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`", c);
  }

  // The values of an array form whose opening bracket was read: read_value(k) reads the k-th
  // of `count`; fewer fail with the length found and `expected`.
  template <class F>
  void read_in_order(std::size_t count, std::string_view expected, F&& read_value) {
    bool first = true;
    for (std::size_t k = 0; k < count; ++k) {
      if (!has_next_element(first)) fail(rec::invalid_length(k, expected));
      read_value(k);
    }
  }

  // After the last expected element of a fixed-length array.
  void end_seq() {
    const int c = peek_ws();
    if (c == ']') return bump();
    if (c == ',') {
      bump();
      if (peek_ws() == ']') fail("trailing comma");
      fail("trailing characters");
    }
    if (c == -1) fail("EOF while parsing a list");
    fail("trailing characters");
  }

  // The byte `want`; at the end of the input `eof`, and anything else `other`.
  void expect_byte(char want, const char* eof, const char* other) {
    const int c = peek_ws();
    if (c == want) return bump();
    if (c == -1) fail(eof);
    fail(other);
  }

  void parse_colon() { expect_byte(':', "EOF while parsing an object", "expected `:`"); }

  // --- scalars ---------------------------------------------------------------------------------

  void parse_ident(const char* rest) {
    for (const char* r = rest; *r; ++r) {
      const int c = next();
      if (c == -1) fail("EOF while parsing a value");
      if (c != *r) fail("expected ident");
    }
  }

  // A number starting at the peeked byte ('-' or a digit). With `convert` false only its syntax
  // is checked (values under ignored members).
  Number read_number(bool convert) {
    if (auto n = read_plain_number(convert)) return *n;
    return read_number_checked(convert);
  }

  // The common case in one pass: a well-formed number that ends before the buffer does.
  // Anything else is left to the checked reader, which reports faults with their place.
  std::optional<Number> read_plain_number(bool convert) {
    const char* q = p_;
    const char* const e = end_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == e || !is_digit(*q)) return std::nullopt;
    std::uint64_t sig = 0;
    const char* digits = q;
    bool fits = true;  // the digits fit an unsigned 64-bit integer
    if (*q == '0') {
      ++q;
    } else {
      while (q < e && is_digit(*q) && q - digits < 19) sig = sig * 10 + static_cast<std::uint64_t>(*q++ - '0');
      while (q < e && is_digit(*q)) {
        fits = fits && !__builtin_mul_overflow(sig, 10, &sig) && !__builtin_add_overflow(sig, static_cast<std::uint64_t>(*q - '0'), &sig);
        ++q;
      }
    }
    bool integral = true;
    if (q < e && *q == '.') {
      integral = false;
      if (++q == e || !is_digit(*q)) return std::nullopt;
      while (q < e && is_digit(*q)) ++q;
    }
    if (q < e && (*q == 'e' || *q == 'E')) {
      integral = false;
      if (++q < e && (*q == '+' || *q == '-')) ++q;
      if (q == e || !is_digit(*q)) return std::nullopt;
      while (q < e && is_digit(*q)) ++q;
    }
    if (q == e || is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E' || *q == '+' || *q == '-') return std::nullopt;
    Number num{Number::Float};
    if (convert) {
      if (integral && fits && !negative) {
        num.kind = Number::Unsigned;
        num.u = sig;
      } else if (integral) {
        return std::nullopt;  // negative or long integers: the checked reader classifies them
      } else {
        const auto res = std::from_chars(p_, q, num.f);
        if (res.ec != std::errc()) return std::nullopt;
      }
    }
    p_ = q;
    peeked_ = true;
    return num;
  }

  Number read_number_checked(bool convert) {
    // The maximal run of number bytes, kept in one piece in the buffer.
    std::size_t n = 0;
    for (;;) {
      while (p_ + n < end_ && in_number_run(p_[n])) ++n;
      if (p_ + n < end_ || !more()) break;
    }
    const char* t = p_;
    const bool eof_after = p_ + n == end_;
    auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(t[k]) : eof_after ? -1 : 0x100; };
    auto fail_after = [&](std::size_t consumed, bool peeked, const char* message) {
      p_ = t + consumed;
      peeked_ = peeked && at(consumed) != -1;
      fail(message);
    };
    std::size_t i = 1;
    bool negative = false;
    int c = at(0);
    if (c == '-') {
      negative = true;
      c = at(1);
      if (c == -1) fail_after(1, false, "EOF while parsing a value");
      i = 2;
    }
    std::uint64_t sig = 0;
    bool overflow = false, integral = true;
    if (c == '0') {
      if (is_digit(at(i))) fail_after(i, true, "invalid number");
    } else if (c >= '1' && c <= '9') {
      sig = static_cast<std::uint64_t>(c - '0');
      while (is_digit(at(i))) {
        const auto d = static_cast<std::uint64_t>(t[i] - '0');
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        sig = sig * 10 + d;
        ++i;
      }
    } else {
      fail_after(i, false, "invalid number");
    }
    if (at(i) == '.') {
      integral = false;
      ++i;
      if (!is_digit(at(i))) fail_after(i, true, at(i) == -1 ? "EOF while parsing a value" : "invalid number");
      while (is_digit(at(i))) ++i;
    }
    if (at(i) == 'e' || at(i) == 'E') {
      integral = false;
      ++i;
      if (at(i) == '+' || at(i) == '-') ++i;
      const int d = at(i);
      if (d == -1) fail_after(i, false, "EOF while parsing a value");
      ++i;
      if (!is_digit(d)) fail_after(i, false, "invalid number");
      while (is_digit(at(i))) ++i;
    }
    p_ = t + i;
    peeked_ = at(i) != -1;
    Number num{Number::Float};
    if (!convert) return num;
    if (integral && !overflow) {
      if (!negative) {
        num.kind = Number::Unsigned;
        num.u = sig;
        return num;
      }
      if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
        num.kind = Number::Signed;
        num.i = static_cast<std::int64_t>(std::uint64_t{0} - sig);
        return num;
      }
    }
    const auto res = std::from_chars(t, t + i, num.f);
    if (res.ec == std::errc::result_out_of_range) {
      if (rec::beyond_float_range(std::string_view(t, i))) fail("number out of range");
      num.f = negative ? -0.0 : 0.0;
    }
    return num;
  }

  // The body of a string whose opening quote was read. The decoded bytes go to `out` when
  // given; `validate` (strings the reader uses) also asks for UTF-8 and paired surrogates.
  void read_string_body(std::string* out, bool validate) {
    const std::size_t start = out ? out->size() : 0;
    for (;;) {
      const char* q = p_;
      while (q < end_) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++q;
      }
      if (out) out->append(p_, q);
      p_ = q;
      peeked_ = false;
      if (p_ == end_) {
        if (!more()) fail("EOF while parsing a string");
        continue;
      }
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') break;
      if (c == '\\') {
        read_escape(out, validate);
        continue;
      }
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (validate && out && !valid_utf8(std::string_view(*out).substr(start))) fail("invalid unicode code point");
  }

  int next_in_string() {
    const int c = next();
    if (c == -1) fail("EOF while parsing a string");
    return c;
  }

  std::uint32_t hex_escape() {
    int d[4];
    for (int& x : d) x = next_in_string();
    std::uint32_t v = 0;
    for (int x : d) {
      const int h = hex_value(x);
      if (h < 0) fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  }

  void read_escape(std::string* out, bool validate) {
    const int c = next_in_string();
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: fail("invalid escape");
    }
    if (c != 'u') {
      if (out) *out += plain;
      return;
    }
    std::uint32_t cp = hex_escape();
    if (!validate) return;
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (char want : {'\\', 'u'}) {
        const int b = peek();
        if (b == -1) fail("EOF while parsing a string");
        bump();
        if (b != want) fail("unexpected end of hex escape");
      }
      const std::uint32_t low = hex_escape();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) mesh::append_utf8(*out, cp);
  }

  // A string value the reader uses, after its opening quote was peeked.
  const std::string& read_string() {
    bump();
    scratch_.clear();
    read_string_body(&scratch_, true);
    return scratch_;
  }

  // Fails for the value at the peeked byte, which is not what was expected; the value is read
  // first so that it can be described.
  [[noreturn]] void invalid_type(int c, std::string_view expected) {
    switch (c) {
      case -1: fail("EOF while parsing a value");
      case 'n': bump(); parse_ident("ull"); fail(rec::invalid_type("null", expected));
      case 't': bump(); parse_ident("rue"); fail(rec::invalid_type("boolean `true`", expected));
      case 'f': bump(); parse_ident("alse"); fail(rec::invalid_type("boolean `false`", expected));
      case '"': {
        const auto s = rec::describe_string(read_string());
        fail(rec::invalid_type(s, expected));
      }
      case '[': fail(rec::invalid_type("sequence", expected));
      case '{': fail(rec::invalid_type("map", expected));
      default:
        if (c == '-' || is_digit(c)) fail(rec::invalid_type(read_number(true).describe(), expected));
        fail("expected value");
    }
  }

  double read_f64() {
    const int c = peek_ws();
    if (c == '-' || is_digit(c)) return read_number(true).as_double();
    invalid_type(c, rec::kExpectF64);
  }

  std::uint64_t read_u64(std::string_view expected = rec::kExpectU64) {
    const int c = peek_ws();
    if (c != '-' && !is_digit(c)) invalid_type(c, expected);
    const Number n = read_number(true);
    if (n.kind == Number::Unsigned) return n.u;
    if (n.kind == Number::Signed) fail(rec::invalid_value(n.describe(), expected));
    fail(rec::invalid_type(n.describe(), expected));
  }

  // Skips one value of any shape and depth, checking its syntax, without recursion.
  void skip_value() {
    struct Frame {
      char kind;
      bool first;
    };
    std::vector<Frame> stack;
    for (;;) {
      const int c = peek_ws();
      switch (c) {
        case -1: fail("EOF while parsing a value");
        case 'n': bump(); parse_ident("ull"); break;
        case 't': bump(); parse_ident("rue"); break;
        case 'f': bump(); parse_ident("alse"); break;
        case '"': bump(); read_string_body(nullptr, false); break;
        case '[': bump(); stack.push_back({'[', true}); break;
        case '{': bump(); stack.push_back({'{', true}); break;
        default:
          if (c != '-' && !is_digit(c)) fail("expected value");
          read_number(false);
      }
      // Close finished containers; stop before the next value to read.
      for (;;) {
        if (stack.empty()) return;
        auto& top = stack.back();
        if (top.kind == '[') {
          if (has_next_element(top.first)) break;
        } else if (has_next_key(top.first)) {
          bump();
          read_string_body(nullptr, false);
          parse_colon();
          break;
        }
        bump();
        stack.pop_back();
      }
    }
  }

  // --- lists and array objects -----------------------------------------------------------------

  template <class T>
  T read_element() {
    if constexpr (std::is_same_v<T, double>) {
      return read_f64();
    } else {
      return read_u64();
    }
  }

  template <class T>
  mesh::ArrayBuffer<T> read_list(std::size_t reserve) {
    const int c = peek_ws();
    if (c != '[') invalid_type(c, rec::kExpectSeq);
    bump();
    mesh::ArrayBuffer<T> out;
    out.reserve(reserve);
    bool first = true;
    while (has_next_element(first)) out.push_back(read_element<T>());
    bump();
    return out;
  }

  void read_version() {
    const std::uint64_t v = read_u64(rec::kExpectVersion);
    if (v > 255) fail(rec::invalid_value(rec::describe_unsigned(v), rec::kExpectVersion));
    if (v != 1) fail(rec::unknown_version(v));
  }

  // "dim": exactly `fixed` entries, or any number when `fixed` is 0.
  mesh::Shape read_dims(std::size_t fixed) {
    if (fixed == 0) {
      const auto v = read_list<std::uint64_t>(0);
      return mesh::Shape(v.begin(), v.end());
    }
    const int c = peek_ws();
    const auto expected = rec::expect_dims(fixed);
    if (c != '[') invalid_type(c, expected);
    bump();
    mesh::Shape shape;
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
        if (key != "v" && key != "dim" && key != "data") fail(rec::unknown_field(key, rec::kArrayMembers));
        parse_colon();
        read_array_member(parts, key, fixed);
      }
      auto a = build_array(parts);
      bump();
      return a;
    }
    if (c != '[') invalid_type(c, rec::kExpectArray);
    bump();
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
        if (k && met.again(*k)) fail(rec::duplicate_field(shape.members[*k]));
        parse_colon();
        if (k) {
          read_member(shape.members[*k]);
        } else {
          skip_value();
        }
      }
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
    if (c == '-' || is_digit(c) || c == 'n' || c == 't' || c == 'f' || c == '[' || c == '{' || c == -1) {
      invalid_type(c, rec::kExpectVariantName);
    }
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
    return mesh::IndirectIndex(std::move(*data), std::move(*offsets));
  }

  mesh::ConnectivityBase read_connectivity() {
    const int c = peek_ws();
    if (c == '"') {
      const auto& name = read_string();
      if (name == "Regular" || name == "Poly") fail(rec::invalid_type("unit variant", rec::kExpectNewtype));
      fail(rec::unknown_variant(name, rec::kConnectivityVariants));
    }
    if (c == -1) fail("EOF while parsing a value");
    if (c != '{') fail("expected value");
    bump();
    const auto& name = read_variant_key();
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
      std::string key = read_string();
      on_entry(std::move(key));
    }
    bump();
  }

  mesh::FieldMap read_fields() {
    mesh::FieldMap fields;
    read_map([&](std::string key) {
      parse_colon();
      fields.insert_or_assign(std::move(key), read_array<double>(0));
    });
    return fields;
  }

  mesh::GroupMap read_groups() {
    mesh::GroupMap groups;
    read_map([&](std::string key) {
      parse_colon();
      const auto members = read_list<std::uint64_t>(0);
      groups.insert_or_assign(std::move(key), std::set<std::uint64_t>(members.begin(), members.end()));
    });
    return groups;
  }

  mesh::BlockMap read_blocks() {
    mesh::BlockMap blocks;
    read_map([&](std::string key) {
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

  FileHandle* file_ = nullptr;
  std::string buf_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  const char* win_ = nullptr;   // start of the bytes still in memory
  std::uint64_t win_off_ = 0;   // offset of win_ in the input
  std::uint64_t lines_before_ = 0;  // line feeds before win_
  std::uint64_t line_start_ = 0;    // offset just after the last of them
  std::uint64_t total_ = 0;         // input length when known, else 0
  bool peeked_ = false;
  bool eof_ = false;
  std::string scratch_;
};

template <class Reader>
std::variant<mesh::UMeshBase, VelkranIOError> run(Reader& reader) {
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
  if (auto* err = std::get_if<OsError>(&opened)) return io_error(std::move(*err));
  JsonReader reader(std::get<FileHandle>(opened));
  return run(reader);
}

std::variant<mesh::UMeshBase, VelkranIOError> read_json_text(std::string_view text) {
  JsonReader reader(text);
  return run(reader);
}

}  // namespace velkran::io::json
