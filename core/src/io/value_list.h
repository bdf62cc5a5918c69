// The long runs of numbers that make up most of a mesh file, formatted on the thread pool in
// windows, so a file sink never holds more than one window of text. The text is the same for
// every pool size.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "io/file_access.h"
#include "io/float_text.h"

namespace velkran::io {

struct ListLayout {
  std::string_view first_prefix;  // before the first value
  std::string_view prefix;        // before every other value
  std::string_view suffix;        // after every value
};

// Appends every value with its prefix and suffix to the sink.
void put_values(TextSink& sink, std::span<const double> values, const ListLayout& layout, FloatSyntax syntax);
void put_values(TextSink& sink, std::span<const std::uint64_t> values, const ListLayout& layout);

}  // namespace velkran::io
