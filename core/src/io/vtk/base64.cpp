/*
 * Encodes bytes to base64 text in a sink and decodes base64 text back to bytes. The encoder emits
 * three input bytes at a time, so it carries up to two bytes between calls to put, and finish pads
 * what is left. The cursor decodes on demand: read runs a fast path over plain four-character runs
 * and falls back to decode_group for whitespace, padding and errors.
 */
#include "io/vtk/base64.h"

#include <array>

namespace velkran::io::vtk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Markers for the table's non-alphabet entries; each is 64 or more, so one comparison tells them
// from a 6-bit alphabet value.
constexpr std::uint8_t kInvalid = 0xFF, kSpace = 0xFE, kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
  t['='] = kPad;
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

void Base64Encoder::put_group(const std::uint8_t* p) {
  auto& out = sink_.buf();
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  const char chars[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  out.append(chars, 4);
}

void Base64Encoder::put(std::span<const std::uint8_t> bytes) {
  // Bytes carried from an earlier call are topped up to a full group first; if the new bytes run
  // out before that, the carry just grows.
  std::size_t i = 0;
  while (carried_ > 0 && carried_ < 3 && i < bytes.size()) carry_[carried_++] = bytes[i++];
  if (carried_ == 3) {
    put_group(carry_);
    carried_ = 0;
  }
  // Groups are encoded straight into the sink's buffer in batches of at most 65536, adding at most
  // 262144 characters before each maybe_flush call.
  constexpr std::size_t kGroupsPerFlush = 1 << 16;
  auto& out = sink_.buf();
  while (bytes.size() - i >= 3) {
    const std::size_t groups = std::min((bytes.size() - i) / 3, kGroupsPerFlush);
    const std::size_t base = out.size();
    out.resize(base + 4 * groups);
    char* dst = out.data() + base;
    const std::uint8_t* src = bytes.data() + i;
    for (std::size_t g = 0; g < groups; ++g, src += 3, dst += 4) {
      const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
      dst[0] = kAlphabet[v >> 18];
      dst[1] = kAlphabet[(v >> 12) & 63];
      dst[2] = kAlphabet[(v >> 6) & 63];
      dst[3] = kAlphabet[v & 63];
    }
    i += 3 * groups;
    sink_.maybe_flush();
  }
  while (i < bytes.size()) carry_[carried_++] = bytes[i++];
}

void Base64Encoder::finish() {
  if (carried_ == 0) return;
  auto& out = sink_.buf();
  // One carried byte gives two characters and "==", two give three characters and "="; the missing
  // low bits are zero.
  const std::uint32_t v = (std::uint32_t{carry_[0]} << 16) | (carried_ == 2 ? std::uint32_t{carry_[1]} << 8 : 0);
  out += kAlphabet[v >> 18];
  out += kAlphabet[(v >> 12) & 63];
  out += carried_ == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
  carried_ = 0;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  TextSink sink;
  Base64Encoder enc(sink);
  enc.put(bytes);
  enc.finish();
  return sink.take();
}

std::size_t Base64Cursor::decode_group(std::uint8_t* out) {
  std::uint8_t six[4];
  std::size_t got = 0, pads = 0;
  // Stops once four symbols, data or padding, are taken, so after "AQ==" the next call starts on
  // the following run.
  while (got + pads < 4 && pos_ < text_.size()) {
    const std::uint8_t k = kTable[static_cast<unsigned char>(text_[pos_])];
    if (k == kSpace) {
      ++pos_;
      continue;
    }
    if (k == kInvalid) {
      error_ = "invalid base64 character at position " + std::to_string(pos_);
      return 0;
    }
    if (k == kPad) {
      if (got < 2) {
        error_ = "misplaced base64 padding at position " + std::to_string(pos_);
        return 0;
      }
      ++pads;
    } else {
      if (pads > 0) {
        error_ = "base64 data after padding at position " + std::to_string(pos_);
        return 0;
      }
      six[got++] = k;
    }
    ++pos_;
  }
  if (got + pads == 0) {
    error_ = "base64 data ends early";
    return 0;
  }
  if (got < 2) {
    error_ = "truncated base64 group at the end of the data";
    return 0;
  }
  // A padded group must be complete: "AQ=" at the end is refused, while an unpadded "AQ" at the
  // end yields one byte.
  if (pads > 0 && got + pads < 4) {
    error_ = "truncated base64 padding at the end of the data";
    return 0;
  }
  for (std::size_t k = got; k < 4; ++k) six[k] = 0;
  const std::uint32_t v = (std::uint32_t{six[0]} << 18) | (std::uint32_t{six[1]} << 12) | (std::uint32_t{six[2]} << 6) | six[3];
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
  // Two data characters hold one byte, three hold two, four hold three.
  return got - 1;
}

std::optional<std::span<const std::uint8_t>> Base64Cursor::read(std::size_t n) {
  // Bytes handed out by the previous read are dropped here rather than when it returned, so its
  // span stayed valid until now.
  if (used_ > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
  }
  std::size_t len = buf_.size();
  if (len < n) {
    // Four characters give at most three bytes: refuse before allocating for what cannot be there.
    const std::size_t remaining = text_.size() - pos_;
    // With nothing buffered, 40 characters left give at most 33 bytes, so a request for 100 fails
    // here.
    if (n - len > remaining / 4 * 3 + 3) {
      error_ = "base64 data ends early";
      return std::nullopt;
    }
    // Every group adds at most three bytes to fewer than n.
    buf_.resize(n + 2);
    // A three-byte group may start at n - 1, hence the two spare bytes.
    std::uint8_t* out = buf_.data();
    const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
    while (len < n) {
      // The common case: runs of four alphabet characters.
      while (len < n && pos_ + 4 <= text_.size()) {
        const std::uint8_t a = kTable[text[pos_]], b = kTable[text[pos_ + 1]], c = kTable[text[pos_ + 2]], d = kTable[text[pos_ + 3]];
        if ((a | b | c | d) >= 64) break;
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        out[len] = static_cast<std::uint8_t>(v >> 16);
        out[len + 1] = static_cast<std::uint8_t>(v >> 8);
        out[len + 2] = static_cast<std::uint8_t>(v);
        len += 3;
        pos_ += 4;
      }
      if (len >= n) break;
      const std::size_t got = decode_group(out + len);
      if (got == 0) {
        buf_.resize(len);
        return std::nullopt;
      }
      len += got;
    }
    // Up to two bytes past n may remain; they open the next read.
    buf_.resize(len);
  }
  used_ = n;
  return std::span<const std::uint8_t>(buf_.data(), n);
}

}  // namespace velkran::io::vtk
