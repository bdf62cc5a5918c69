/*
 * Maps a path to one of six mesh formats by its extension and hands the unchanged path to that
 * format's reader or writer. Read and write both go through format_of_path, so a path is read and
 * written in the same format. An unknown extension, or none, becomes UnsupportedFileExtension
 * naming the path as a quoted literal.
 */
#include "io/mesh_io.h"

#include <string_view>

#include "io/cgns/cgns_read.h"
#include "io/cgns/cgns_write.h"
#include "io/json/json_read.h"
#include "io/med/med_read.h"
#include "io/med/med_write.h"
#include "io/path_extension.h"
#include "io/vtk/vtk_io.h"
#include "io/vtkhdf/hdfvtk_read.h"
#include "io/vtkhdf/hdfvtk_write.h"
#include "io/yaml/yaml_read.h"
#include "io/yaml/yaml_write.h"

namespace velkran::io {

namespace {

// Lower-casing as the full Unicode mapping does for every text that can become one of the
// (ASCII) table entries: ASCII letters, and the Kelvin sign, whose lower case is "k".
std::string lower_extension(std::string_view ext) {
  std::string out;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

VelkranIOError unsupported(const std::string& path) {
  return VelkranIOError::UnsupportedFileExtension{mesh::string_literal(path)};
}

}  // namespace

std::optional<FileFormat> format_of_path(const std::string& path) {
  const auto ext = path_extension(path);
  if (!ext) return std::nullopt;
  // The comparison is exact after lowering: "Mesh.YML" gives "yml" and so Yaml, while "vtk" and
  // "vtu" both reach the same vtk_io functions.
  const auto e = lower_extension(*ext);
  if (e == "json") return FileFormat::Json;
  if (e == "yaml" || e == "yml") return FileFormat::Yaml;
  if (e == "vtk" || e == "vtu") return FileFormat::Vtk;
  if (e == "vtkhdf") return FileFormat::Vtkhdf;
  if (e == "med") return FileFormat::Med;
  if (e == "cgns") return FileFormat::Cgns;
  return std::nullopt;
}

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path) {
  const auto format = format_of_path(path);
  if (!format) return unsupported(path);
  switch (*format) {
    case FileFormat::Json: return json::read_json(path);
    case FileFormat::Yaml: return yaml::read_yaml(path);
    case FileFormat::Vtk: return vtk_io::read(path);
    case FileFormat::Vtkhdf: return hdfvtk_io::read(path);
    case FileFormat::Med: return med::read_med(path);
    case FileFormat::Cgns: return cgns_io::read(path);
  }
  // Reached only for an enum value outside its six named cases, since every listed format returns
  // inside the switch.
  return unsupported(path);
}

std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh) {
  const auto format = format_of_path(path);
  if (!format) return unsupported(path);
  switch (*format) {
    case FileFormat::Json: return json::write_json(path, mesh);
    case FileFormat::Yaml: return yaml::write_yaml(path, mesh);
    case FileFormat::Vtk: return vtk_io::write(path, mesh);
    case FileFormat::Vtkhdf: return hdfvtk_io::write(path, mesh);
    case FileFormat::Med: return med::write_med(path, mesh);
    case FileFormat::Cgns: return cgns_io::write(path, mesh);
  }
  return unsupported(path);
}

}  // namespace velkran::io
