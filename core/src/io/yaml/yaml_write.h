// Writing the YAML form of the mesh record: one document without start or end marker, block
// mappings indented by two spaces per level, block sequences at their key's indentation, the
// connectivity as a node tagged `!Regular` or `!Poly`, and floats that read back bit for bit
// (".nan", ".inf" and "-.inf" included).
//
//   coords:
//     v: 1
//     dim:
//     - 3
//     - 2
//     data:
//     - 0.0
//     ...
//   element_blocks:
//     TRI3:
//       cell_type: TRI3
//       connectivity: !Regular
//         v: 1
//         ...
#pragma once

#include <optional>
#include <string>

#include "io/error.h"
#include "io/file_access.h"
#include "mesh/umesh.h"

namespace velkran::io::yaml {

// Writes the YAML text of the mesh into the file, replacing it only once the whole text is
// written (see file_replacement.h).
std::optional<VelkranIOError> write_yaml(const std::string& path, const mesh::UMeshView& mesh);

// The YAML text of a mesh into a sink (the file writer's core, also used by tests).
void put_yaml(TextSink& sink, const mesh::UMeshView& mesh);

}  // namespace velkran::io::yaml
