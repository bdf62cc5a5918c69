// Reading the YAML form of the mesh record: the whole file is parsed as one YAML document and the
// record is built from its nodes as they come, arrays straight into their typed buffers.
//
// Records (mesh, block, "Poly", array object) and maps must be mappings, lists sequences; the
// connectivity is a node tagged `!Regular` or `!Poly`. An empty plain value counts as an empty
// mapping or sequence. Every failure is a `Parse` error: "PATH: MESSAGE at line L column C",
// PATH locating the node being read ("element_blocks.TRI3.connectivity"); the mesh read must
// then pass the consistency checks of every mesh from outside.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::yaml {

// `Io` when the file cannot be opened; `Parse` otherwise.
std::variant<mesh::UMeshBase, VelkranIOError> read_yaml(const std::string& path);
// The same over text held in memory.
std::variant<mesh::UMeshBase, VelkranIOError> read_yaml_text(std::string_view text);

}  // namespace velkran::io::yaml
