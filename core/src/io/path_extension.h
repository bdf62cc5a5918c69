// The extension of a path's last component, as the mesh file formats understand it: the text
// after the last dot of the last component, which must not be its first character. Empty and
// "." components do not count (so "dir/mesh.json/" and "dir/mesh.json/." end in "mesh.json");
// a last component ".." has none.
#pragma once

#include <optional>
#include <string_view>

namespace velkran::io {

std::optional<std::string_view> path_extension(std::string_view path);

}  // namespace velkran::io
