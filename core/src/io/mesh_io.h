// The front door of mesh files: the format is chosen from the lower-cased extension of the
// path's last component, then the path goes unchanged to that format's reader or writer.
//
//   "json"          JSON text of the mesh record
//   "yaml", "yml"   YAML text of the mesh record
//   "vtk", "vtu"    VTK legacy or XML unstructured grid
//   "vtkhdf"        VTKHDF on HDF5
//   "med"           MED on HDF5
//   "cgns"          CGNS on HDF5
//
// Any other extension, or none, gives `UnsupportedFileExtension` before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "io/error.h"
#include "io/json/json_write.h"
#include "mesh/umesh.h"

namespace velkran::io {

enum class FileFormat { Json, Yaml, Vtk, Vtkhdf, Med, Cgns };

// The format of a path by its extension; nothing for a path without a listed extension.
std::optional<FileFormat> format_of_path(const std::string& path);

std::variant<mesh::UMeshBase, VelkranIOError> read(const std::string& path);
std::optional<VelkranIOError> write(const std::string& path, const mesh::UMeshView& mesh);

// The JSON text of a mesh outside any file, compact and pretty (`UMesh.to_json`,
// `UMesh.to_json_pretty`).
using json::mesh_to_json;
using json::mesh_to_json_pretty;

}  // namespace velkran::io
