// The JSON form of the mesh record: compact text (no whitespace), pretty text (two spaces per
// level, every member and array element on its own line) and files, which hold the pretty text.
//
// Record layout: {"coords": A, "element_blocks": {TYPE: BLOCK, ...}} with
//   BLOCK = {"cell_type": TYPE, "connectivity": {"Regular": A} | {"Poly": {"data": A, "offsets": A}},
//            "fields": {name: A, ...}, "families": A, "groups": {name: [family, ...], ...}}
//   A     = {"v": 1, "dim": [axis lengths], "data": [values in row-major order]}
#pragma once

#include <optional>
#include <string>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::json {

// NaN and the infinities are written as null in these texts.
std::string mesh_to_json(const mesh::UMeshBase& mesh);
std::string mesh_to_json_pretty(const mesh::UMeshBase& mesh);

// Writes the pretty text into the file, replacing it only once the whole text is written (see
// file_replacement.h). A mesh holding NaN or an infinity is refused with `Encode` before the
// file is touched: JSON has no text for those values, and a
// file holding null in their place could not be read back.
std::optional<VelkranIOError> write_json(const std::string& path, const mesh::UMeshView& mesh);

// Where the first non-finite coordinate or field value sits, as a sentence; nothing when all
// values are finite.
std::optional<std::string> find_non_finite(const mesh::UMeshView& mesh);

}  // namespace velkran::io::json
