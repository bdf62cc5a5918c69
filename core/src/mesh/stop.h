// The one exception of the library: an operation whose precondition does not hold stops with a
// fixed message. The message is the whole contract; the source location only feeds failure
// reports.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace velkran::mesh {

class Stop : public std::runtime_error {
 public:
  Stop(std::string message, std::source_location where);
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// A stop caused by the values a caller asked for rather than by the library's state: a
// statistic over no element, an expression that names a field the mesh lacks where it would be
// evaluated. The Python layer raises ValueError for it; everywhere else it is a stop like any other.
class Refusal : public Stop {
 public:
  explicit Refusal(std::string message, std::source_location where = std::source_location::current())
      : Stop(std::move(message), where) {}
};

// Throws `Stop` carrying exactly `message`.
[[noreturn]] void stop(std::string message,
                       std::source_location where = std::source_location::current());

// Bounds check used wherever an index comes from data we did not build ourselves.
inline void check_index(std::size_t index, std::size_t length, const char* what,
                        std::source_location where = std::source_location::current()) {
  if (index >= length) {
    stop(std::string("index out of bounds: ") + what + " index " + std::to_string(index) +
             " but the length is " + std::to_string(length),
         where);
  }
}

}  // namespace velkran::mesh
