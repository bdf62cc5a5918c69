/*
 * Splits the path at slashes, drops empty components and every "." except a leading one in a
 * relative path, then returns what follows the last dot of the last component kept, or nothing.
 */
#include "io/path_extension.h"

#include <vector>

namespace velkran::io {

std::optional<std::string_view> path_extension(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  const bool rooted = !path.empty() && path[0] == '/';
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(start, slash - start);
    // Empty components and "." vanish, except a "." that opens a relative path.
    if (!part.empty() && (part != "." || (start == 0 && !rooted))) parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  const auto last = parts.back();
  if (last == ".." || last == ".") return std::nullopt;
  const auto dot = last.rfind('.');
  // A leading dot gives no extension, so ".hidden" has none, while "a.b." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace velkran::io
