// Base64 as VTK XML files use it (standard alphabet, "=" padding).
//
// Writing: bytes handed over in pieces come out as the text of all of them encoded at once.
// Reading: a cursor hands out the next n decoded bytes. It skips whitespace anywhere and takes a
// padded group in the middle of the text as the end of one encoded run and the start of the next,
// so a header encoded apart from its data ("AQAAAA==eJx...") and one encoded together with it
// read alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_access.h"

namespace velkran::io::vtk {

class Base64Encoder {
 public:
  explicit Base64Encoder(TextSink& sink) : sink_(sink) {}
  void put(std::span<const std::uint8_t> bytes);
  // Encodes the last one or two bytes with padding; the encoder can then start a new run.
  void finish();

 private:
  void put_group(const std::uint8_t* p);
  TextSink& sink_;
  std::uint8_t carry_[3] = {};
  std::size_t carried_ = 0;
};

// The base64 text of some bytes, in one run.
std::string base64_encode(std::span<const std::uint8_t> bytes);

class Base64Cursor {
 public:
  explicit Base64Cursor(std::string_view text) : text_(text) {}
  // The next n bytes, valid until the next call; absent when the text ends first or holds a
  // character outside the alphabet (see `error`).
  std::optional<std::span<const std::uint8_t>> read(std::size_t n);
  const std::string& error() const { return error_; }

 private:
  // Decodes one group of up to four characters (whitespace and padding allowed) to out[0..3);
  // the number of bytes it holds, 0 at the end of the text or on a bad character.
  std::size_t decode_group(std::uint8_t* out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;  // bytes of buf_ already handed out
  std::string error_;
};

}  // namespace velkran::io::vtk
