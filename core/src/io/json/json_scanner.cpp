/*
 * Scans JSON text for the record reader, from one block of memory or from a file read into a
 * growing window. more refills the window, keeping every unread byte and counting the line feeds
 * of the bytes it drops, so that fail can turn the offset of the last byte read into a line and
 * column. Numbers use a one-pass reader for the common case and read_number_checked for the rest.
 * Strings are decoded with their escapes and, when the reader uses them, checked for UTF-8.
 * skip_value walks values of any depth with an explicit stack.
 */
#include "io/json/json_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <vector>

#include "mesh/debug_text.h"

namespace velkran::io::json {

namespace {

namespace rec = record;

// The first window holds 1 MiB; more doubles it whenever one unread run of bytes fills it whole.
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// Bytes that may continue a number, gathered as one run so the checked reader can inspect it in
// one piece.
bool in_number_run(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// -1 marks a byte that is not a hex digit.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Over memory there is no file, so more always returns false and the whole text is the window from
// the start.
Scanner::Scanner(std::string_view text)
    : p_(text.data()), end_(text.data() + text.size()), win_(text.data()), total_(text.size()) {}

// total_ comes from the file's size hint and feeds value_budget; the window starts empty.
Scanner::Scanner(FileHandle& file) : file_(&file), total_(file.size_hint()) {
  buf_.resize(kBufferSize);
  p_ = end_ = win_ = buf_.data();
}

bool Scanner::more() {
  if (!file_ || eof_) return false;
  // The place of a later failure needs the line feeds of the bytes let go.
  const std::size_t gone = static_cast<std::size_t>(p_ - win_);
  // The bytes before p_ are about to be dropped, so their line feeds are counted and the start of
  // the last line is kept as an input offset.
  lines_before_ += static_cast<std::uint64_t>(std::count(win_, p_, '\n'));
  if (const void* last = memrchr(win_, '\n', gone)) {
    line_start_ = win_off_ + static_cast<std::uint64_t>(static_cast<const char*>(last) - win_) + 1;
  }
  win_off_ += static_cast<std::uint64_t>(p_ - win_);
  const std::size_t keep = static_cast<std::size_t>(end_ - p_);
  // When the unread bytes fill the whole buffer (a number or string longer than it), the buffer
  // doubles, for example from 1 MiB to 2 MiB, so a read can still add bytes.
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
  // eof_ makes every later call return false without reading the file again.
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

void Scanner::fail(const std::string& message) {
  const std::uint64_t pulled = offset() + (peeked_ ? 1 : 0);
  std::uint64_t lines = lines_before_, start = line_start_;
  // Bytes before win_ were already counted by more, so only the current window is scanned.
  const char* stop = win_ + (pulled - win_off_);
  for (const char* q = win_; q < stop; ++q) {
    if (*q == '\n') {
      ++lines;
      start = win_off_ + static_cast<std::uint64_t>(q - win_) + 1;
    }
  }
  throw ParseFailure{message + " at line " + std::to_string(lines + 1) + " column " + std::to_string(pulled - start)};
}

void Scanner::end_seq() {
  const int c = peek_ws();
  if (c == ']') return bump();
  if (c == ',') {
    bump();
    // A comma followed by the closing bracket is named as a trailing comma; any other value there
    // is one too many.
    if (peek_ws() == ']') fail("trailing comma");
    fail("trailing characters");
  }
  if (c == -1) fail("EOF while parsing a list");
  fail("trailing characters");
}

void Scanner::parse_ident(const char* rest) {
  for (const char* r = rest; *r; ++r) {
    const int c = next();
    if (c == -1) fail("EOF while parsing a value");
    if (c != *r) fail("expected ident");
  }
}

Scanner::Number Scanner::read_number_checked(bool convert) {
  // The maximal run of number bytes, kept in one piece in the buffer.
  std::size_t n = 0;
  for (;;) {
    while (p_ + n < end_ && in_number_run(p_[n])) ++n;
    // The run is extended until a byte after it is in the buffer or the input ends; more keeps p_
    // at the run's start, so n stays valid.
    if (p_ + n < end_ || !more()) break;
  }
  const char* t = p_;
  const bool eof_after = p_ + n == end_;
  // Past the run, -1 means the input ended and 0x100 stands for a byte outside the run, which
  // equals no byte tested below.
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
    // A leading zero followed by a digit, as in "01", is not a JSON number.
    if (is_digit(at(i))) fail_after(i, true, "invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (is_digit(at(i))) {
      const auto d = static_cast<std::uint64_t>(t[i] - '0');
      // On overflow the digits are still read, and the flag sends the number to the float
      // conversion; 18446744073709551616 becomes a double.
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
  // Without conversion only the syntax was checked, and the result is a float of value 0.
  if (!convert) return num;
  if (integral && !overflow) {
    if (!negative) {
      num.kind = Number::Unsigned;
      num.u = sig;
      return num;
    }
    // Negative integers fit down to -2^63; "-0" takes the float path and gives -0.0.
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      num.kind = Number::Signed;
      // The negation is done in unsigned arithmetic so that 2^63 maps to the smallest int64
      // without signed overflow.
      num.i = static_cast<std::int64_t>(std::uint64_t{0} - sig);
      return num;
    }
  }
  const auto res = std::from_chars(t, t + i, num.f);
  if (res.ec == std::errc::result_out_of_range) {
    // An out-of-range result fails when record::beyond_float_range says so; otherwise it is taken
    // as zero with the number's sign.
    if (rec::beyond_float_range(std::string_view(t, i))) fail("number out of range");
    num.f = negative ? -0.0 : 0.0;
  }
  return num;
}

void Scanner::read_string_body(std::string* out, bool validate) {
  // Only the bytes this string appends are checked for UTF-8, not what `out` held before.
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
    // At the buffer's end nothing unread is kept, so more simply reads on, and the scan resumes.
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
  // The check covers the raw bytes and the decoded escapes together.
  if (validate && out && !mesh::is_utf8(std::string_view(*out).substr(start))) fail("invalid unicode code point");
}

int Scanner::next_in_string() {
  const int c = next();
  if (c == -1) fail("EOF while parsing a string");
  return c;
}

std::uint32_t Scanner::hex_escape() {
  int d[4];
  // All four bytes are read before any is checked, so the end of input inside them reports the end
  // of a string.
  for (int& x : d) x = next_in_string();
  std::uint32_t v = 0;
  for (int x : d) {
    const int h = hex_value(x);
    if (h < 0) fail("invalid escape");
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  return v;
}

void Scanner::read_escape(std::string* out, bool validate) {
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
  // Without validation the code point is consumed and nothing is written; skip_value is the caller
  // that passes false, and it gives no output.
  if (!validate) return;
  // A trailing surrogate with no leading one before it fails.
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

const std::string& Scanner::read_string() {
  // The caller has peeked the opening quote; the result refers to scratch_ and holds only until
  // the next string is read.
  bump();
  scratch_.clear();
  read_string_body(&scratch_, true);
  return scratch_;
}

void Scanner::invalid_type(int c, std::string_view expected) {
  switch (c) {
    case -1: fail("EOF while parsing a value");
    // The value is read whole before the type failure, so a syntax fault inside it is reported
    // first.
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

void Scanner::skip_value() {
  struct Frame {
    char kind;
    bool first;
  };
  // Each open array or object is a frame; `first` tells whether its next item needs a comma before
  // it.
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
      // After a value, finished containers are closed one by one; the loop breaks back to read the
      // next value, reading an object's key and colon first.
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

}  // namespace velkran::io::json
