/*
 * Implements the debug writers and the text helpers. DebugWriter collects output and, in the
 * pretty layout, puts four spaces per level in front of each line. The record, tuple and sequence
 * writers call open_entry before each entry and close_entry after it. In the pretty layout, these
 * open a new line on the first entry, raise the level for the entry, and end it with a comma and
 * newline before lowering it again. Floats print from their shortest round-trip digits. String
 * literals decode UTF-8 leniently and escape whatever is not printable.
 */
#include "mesh/debug_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "mesh/shortest_decimal.h"

namespace velkran::mesh {

void DebugWriter::write(std::string_view text) {
  // At level zero no indentation is due, so the text goes in whole; only a non-empty text can
  // change whether the output ends on a newline.
  if (!pretty_ || level_ == 0) {
    out_.append(text);
    if (!text.empty()) on_newline_ = text.back() == '\n';
    return;
  }
  // Every line piece that starts a line, an empty one included, gets the indentation first.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Each piece runs up to and including one newline, so "a\nb" is written as "a\n" and then "b",
    // and each piece is indented only if it starts a line.
    const auto piece = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    if (on_newline_) out_.append(static_cast<std::size_t>(level_) * 4, ' ');
    out_.append(piece);
    on_newline_ = piece.back() == '\n';
    text.remove_prefix(piece.size());
  }
}

ShortestDigits shortest_digits(double value) {
  const Decimal d = shortest_decimal(value);
  ShortestDigits out;
  out.count = decimal_digit_count(d.significand);
  // With the value equal to significand times 10^d.exponent, the first digit's exponent adds count
  // - 1: 15 x 10^-1 gives count 2 and exponent 0, meaning 1.5.
  out.exponent = d.exponent + out.count - 1;
  std::uint64_t v = d.significand;
  // The digits are filled from the last position backwards, taking the lowest decimal digit each
  // step.
  for (int i = out.count - 1; i >= 0; --i) {
    out.buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return out;
}

namespace {

// The digits in positional notation: integral values get no point, others a point at its place.
void append_fixed(std::string& out, std::string_view digits, int exp) {
  const int n = static_cast<int>(digits.size());
  // For digits "25": exp 3 gives "2500", exp 0 gives "2.5", and exp -2 gives "0.025".
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - n + 1), '0');
  } else if (exp >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

}  // namespace

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0.0) return out + "0.0";
  const double mag = std::fabs(value);
  const auto sd = shortest_digits(value);
  const auto digits = sd.digits();
  const int exp = sd.exponent;
  const int n = static_cast<int>(digits.size());
  // Outside [1e-4, 1e16) the exponent form is used: digits "15" with exp -7 print as "1.5e-7", and
  // a single digit skips the point, as in "1e16".
  if (mag >= 1e16 || mag < 1e-4) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp);
    return out;
  }
  append_fixed(out, digits, exp);
  // append_fixed leaves integral values without a point, so the float form adds ".0", and 100
  // prints as "100.0".
  if (exp >= n - 1) out += ".0";
  return out;
}

std::string float_display_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  // Display text has no exponent form, so very large or very small values spell out all their
  // zeros.
  if (value == 0.0) return out + "0";
  const auto sd = shortest_digits(value);
  append_fixed(out, sd.digits(), sd.exponent);
  return out;
}

namespace {

// Decodes one UTF-8 code point; invalid bytes decode as themselves (Latin-1) so nothing is lost.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Length 0 marks a byte that cannot start a sequence here, such as a continuation byte, C0 or
  // C1; that byte is returned as itself below.
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  char32_t cp = len == 4 ? (b0 & 0x07) : len == 3 ? (b0 & 0x0F) : (b0 & 0x1F);
  for (int k = 1; k < len; ++k) {
    const int c = cont(static_cast<std::size_t>(k));
    if (c < 0) {
      len = 0;
      break;
    }
    cp = (cp << 6) | static_cast<char32_t>(c);
  }
  // A missing or broken continuation byte also ends up here; only the lead byte is consumed, so
  // decoding resumes at the very next byte.
  if (len == 0) {
    ++i;
    return b0;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // control characters
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF)
    return false;  // whitespace other than the blank, invisible formatting characters
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F))
    return false;  // combining marks and variation selectors
  if ((c >= 0xD800 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xFFF0 && c <= 0xFFFF) || c > 0x10FFFF)
    return false;  // surrogates, private use, specials
  return true;
}

}  // namespace

bool is_utf8(std::string_view s) {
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
    // The per-length minimum refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800,
    // so it fails.
    const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Worked example: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string string_literal(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = decode_utf8(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_printable(c)) {
          append_utf8(out, c);
        } else {
          char buf[24];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
  }
  out += '"';
  return out;
}

void RecordWriter::open_entry() {
  if (w_.pretty()) {
    // The brace is written only with the first field, so a record that never gets one stays its
    // bare name, and finish adds nothing.
    if (!has_fields_) w_.write(" {\n");
    w_.indent();
  } else {
    w_.write(has_fields_ ? ", " : " { ");
  }
}

void RecordWriter::close_entry() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.dedent();
  }
  has_fields_ = true;
}

void RecordWriter::finish() {
  // In the pretty layout the last close_entry already ended its line and lowered the level, so the
  // brace lands at the record's own indentation.
  if (has_fields_) w_.write(w_.pretty() ? "}" : " }");
}

void TupleWriter::open_entry() {
  if (w_.pretty()) {
    if (!has_items_) w_.write("(\n");
    w_.indent();
  } else {
    // A tuple without items prints only its name; its parenthesis opens with the first item.
    w_.write(has_items_ ? ", " : "(");
  }
}

void TupleWriter::close_entry() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.dedent();
  }
  has_items_ = true;
}

void TupleWriter::finish() {
  if (has_items_) w_.write(")");
}

void SeqWriter::open_entry() {
  if (w_.pretty()) {
    // The opening bracket came from the constructor; in the pretty layout the first item starts a
    // new line.
    if (!has_items_) w_.write("\n");
    w_.indent();
  } else if (has_items_) {
    w_.write(", ");
  }
}

void SeqWriter::close_entry() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.dedent();
  }
  has_items_ = true;
}

void SeqWriter::finish() {
  // Unlike records and tuples, the closing character is always written, so an empty list prints
  // "[]".
  char s[2] = {close_, 0};
  w_.write(s);
}

}  // namespace velkran::mesh
