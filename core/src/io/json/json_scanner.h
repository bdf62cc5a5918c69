// The JSON text of a mesh record as its reader consumes it: once, front to back, from memory or
// from a file read in pieces. The scanner knows the bytes and where they stand (every failure
// names the line and column of the last byte read), the punctuation, the numbers and strings
// (converted as they are read), lists of numbers (straight into their typed buffers) and the
// skipping of whole values (without recursion); what the values mean is the record reader's.
//
// A failure found in the text throws `ParseFailure`, its text complete with the place; a
// failure of the system while the file is read throws `ReadFailure`.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "io/file_access.h"
#include "io/mesh_record.h"
#include "mesh/array_buffer.h"

namespace velkran::io::json {

// A failure found in the text, its message complete with the place.
struct ParseFailure {
  std::string message;
};
// The system failed while the open file was read.
struct ReadFailure {
  std::string text;
};

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text);
  explicit Scanner(FileHandle& file);

  // Fails at the last byte read (a peeked byte counts as read).
  [[noreturn]] void fail(const std::string& message);

  // --- bytes -----------------------------------------------------------------------------------

  // The next byte after whitespace, left unread; -1 at the end of the input.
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
  void bump() {
    ++p_;
    peeked_ = false;
  }

  // Values still possible in the rest of the input (each takes at least two bytes).
  std::size_t value_budget() const {
    const std::uint64_t here = offset();
    return total_ > here ? static_cast<std::size_t>((total_ - here) / 2 + 1) : 0;
  }

  // --- punctuation -----------------------------------------------------------------------------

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
      if (!has_next_element(first)) fail(record::invalid_length(k, expected));
      read_value(k);
    }
  }

  // After the last expected element of a fixed-length array.
  void end_seq();

  // The byte `want`; at the end of the input `eof`, and anything else `other`.
  void expect_byte(char want, const char* eof, const char* other) {
    const int c = peek_ws();
    if (c == want) return bump();
    if (c == -1) fail(eof);
    fail(other);
  }

  void parse_colon() { expect_byte(':', "EOF while parsing an object", "expected `:`"); }

  // The rest of true, false or null after its first byte.
  void parse_ident(const char* rest);

  // --- values ----------------------------------------------------------------------------------

  // A string value the reader uses, after its opening quote was peeked.
  const std::string& read_string();

  // Fails for the value at the peeked byte, which is not what was expected; the value is read
  // first so that it can be described.
  [[noreturn]] void invalid_type(int c, std::string_view expected);

  std::uint64_t read_u64(std::string_view expected = record::kExpectU64) {
    const int c = peek_ws();
    if (c != '-' && !is_digit(c)) invalid_type(c, expected);
    const Number n = read_number(true);
    if (n.kind == Number::Unsigned) return n.u;
    if (n.kind == Number::Signed) fail(record::invalid_value(n.describe(), expected));
    fail(record::invalid_type(n.describe(), expected));
  }

  // A list of numbers (64-bit floats or unsigned integers); `reserve` values are reserved first.
  template <class T>
  mesh::ArrayBuffer<T> read_list(std::size_t reserve) {
    const int c = peek_ws();
    if (c != '[') invalid_type(c, record::kExpectSeq);
    bump();
    mesh::ArrayBuffer<T> out;
    out.reserve(reserve);
    bool first = true;
    while (has_next_element(first)) out.push_back(read_element<T>());
    bump();
    return out;
  }

  // Skips one value of any shape and depth, checking its syntax, without recursion.
  void skip_value();

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    double as_double() const {
      return kind == Unsigned ? static_cast<double>(u) : kind == Signed ? static_cast<double>(i) : f;
    }
    std::string describe() const {
      return kind == Unsigned ? record::describe_unsigned(u)
             : kind == Signed ? record::describe_integer(i)
                              : record::describe_float(f);
    }
  };

  // Makes more bytes available after end_, keeping [p_, end_); false at the end of the input.
  bool more();

  std::uint64_t offset() const { return win_off_ + static_cast<std::uint64_t>(p_ - win_); }

  int peek() {
    if (p_ == end_ && !more()) {
      peeked_ = false;
      return -1;
    }
    peeked_ = true;
    return static_cast<unsigned char>(*p_);
  }
  int next() {
    const int c = peek();
    if (c >= 0) bump();
    return c;
  }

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

  Number read_number_checked(bool convert);

  // The body of a string whose opening quote was read. The decoded bytes go to `out` when
  // given; `validate` (strings the reader uses) also asks for UTF-8 and paired surrogates.
  void read_string_body(std::string* out, bool validate);
  int next_in_string();
  std::uint32_t hex_escape();
  void read_escape(std::string* out, bool validate);

  double read_f64() {
    const int c = peek_ws();
    if (c == '-' || is_digit(c)) return read_number(true).as_double();
    invalid_type(c, record::kExpectF64);
  }

  template <class T>
  T read_element() {
    if constexpr (std::is_same_v<T, double>) {
      return read_f64();
    } else {
      return read_u64();
    }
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

}  // namespace velkran::io::json
