// Forced into every translation unit of the fuzz build. clang 14 with libstdc++ 12 leaves
// std::source_location undeclared (the library needs a compiler builtin clang 14 lacks); the
// readers only carry it along in stop messages, so an empty stand-in is enough here.
#pragma once
#include <source_location>
#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
  constexpr unsigned line() const noexcept { return 0; }
  constexpr unsigned column() const noexcept { return 0; }
};
}  // namespace std
#endif
