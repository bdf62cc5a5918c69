// VTK files on disk: the form comes from the path's own extension, compared exactly ("vtk" is
// the legacy form, "vtu" the XML form; "VTK" or "Vtu" are no VTK extensions here). Failures are
// the file layer's messages:
//   "IO error: {}"               the file cannot be opened, read, created or written
//   "Parse error: {:?}"          a legacy file that cannot be read (the cause, quoted)
//   "XML error: {}"              an XML file whose document is not what VTK writes
//   "Load error: {}"             XML array data that cannot be decoded or does not fit
//   "Missing file extension", "Unknown file extension: {:?}"
// and, apart from these texts, `Oversized` for an XML array that holds more than its piece, or
// polyhedra whose rows repeat their faces beyond the face budget.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "io/file_access.h"
#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

enum class Form { Legacy, Xml };

std::variant<Form, std::string> form_of_path(const std::string& path);

ReadResult read_file(const std::string& path);
// The same over a file's bytes held in memory.
ReadResult read_bytes(std::string bytes, Form form);

// Writes a new file that replaces the target only once it is complete; nothing is created before
// the grid is known to be writable in that form.
std::optional<std::string> write_file(const std::string& path, const GridView& grid);
// The whole file into a sink.
void write_to(TextSink& sink, Form form, const GridView& grid);

}  // namespace velkran::io::vtk
