// Reading the JSON form of the mesh record. The text is consumed once, front to back, as a byte
// stream: numbers and strings are converted as they are read, arrays go straight into their
// typed buffers, and no document tree is built.
//
// Accepted beyond what the writers produce: members in any order, any JSON whitespace, every
// record also as an array of its member values ([coords, element_blocks], [v, dim, data], ...),
// and unknown members of the mesh, block and "Poly" records (skipped whole). Every failure is a
// `Parse` error whose text ends with " at line L column C", the place of the last byte read;
// the mesh read must then pass the consistency checks of every mesh from outside.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::json {

// `Io` when the file cannot be opened; `Parse` otherwise.
std::variant<mesh::UMeshBase, VelkranIOError> read_json(const std::string& path);
// The same over text held in memory.
std::variant<mesh::UMeshBase, VelkranIOError> read_json_text(std::string_view text);

}  // namespace velkran::io::json
