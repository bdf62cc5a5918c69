// The long runs of numbers that make up most of a mesh file, formatted on the thread pool in
// windows, so a file sink never holds more than one window of text. The text is the same for
// every pool size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "io/file_access.h"
#include "io/float_text.h"

namespace velkran::io {

struct ListLayout {
  std::string_view first_prefix;  // before the first value
  std::string_view prefix;        // before every other value
  std::string_view suffix;        // after every value
};

// Appends lists of values to a sink, each value with its prefix and suffix. Keeps its scratch
// text from list to list, so one writer serves a whole file.
class ValueListWriter {
 public:
  explicit ValueListWriter(TextSink& sink) : sink_(sink) {}

  void put(std::span<const double> values, const ListLayout& layout, FloatSyntax syntax);
  void put(std::span<const std::uint64_t> values, const ListLayout& layout);

  // Text formatted by one chunk of a list.
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };

 private:
  template <class T, class Put>
  void put_all(std::span<const T> values, const ListLayout& layout, Put put);

  TextSink& sink_;
  std::vector<Block> blocks_;
};

}  // namespace velkran::io
