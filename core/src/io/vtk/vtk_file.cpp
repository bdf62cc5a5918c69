#include "io/vtk/vtk_file.h"

#include "io/file_replacement.h"
#include "io/path_extension.h"
#include "io/vtk/file_input.h"
#include "io/vtk/legacy_read.h"
#include "io/vtk/legacy_write.h"
#include "io/vtk/xml_read.h"
#include "io/vtk/xml_write.h"
#include "mesh/debug_text.h"

namespace velkran::io::vtk {

std::variant<Form, std::string> form_of_path(const std::string& path) {
  const auto ext = path_extension(path);
  if (!ext) return std::string("Missing file extension");
  if (*ext == "vtk") return Form::Legacy;
  if (*ext == "vtu") return Form::Xml;
  return "Unknown file extension: " + mesh::string_literal(*ext);
}

namespace {

ReadResult legacy_result(std::variant<DataSet, std::string> result) {
  if (auto* cause = std::get_if<std::string>(&result)) return "Parse error: " + mesh::string_literal(*cause);
  return std::move(std::get<DataSet>(result));
}

}  // namespace

ReadResult read_bytes(std::string bytes, Form form) {
  if (form == Form::Xml) return read_xml(bytes);
  return legacy_result(read_legacy(bytes));
}

ReadResult read_file(const std::string& path) {
  const auto form = form_of_path(path);
  if (const auto* bad = std::get_if<std::string>(&form)) return *bad;
  auto opened = open_for_reading(path);
  if (const auto* err = std::get_if<OsError>(&opened)) return "IO error: " + err->text();
  auto& file = std::get<FileHandle>(opened);
  if (std::get<Form>(form) == Form::Legacy) {
    // A regular file is streamed: its binary arrays go straight into the data set.
    if (const auto size = file.size_hint(); size > 0) {
      FileInput input(file, size);
      auto result = read_legacy(input);
      // A failed read ends the input early, which the reader may have taken for the file's end.
      if (input.read_failed()) return "IO error: " + input.error();
      return legacy_result(std::move(result));
    }
  }
  // Anything else is read whole from the descriptor already open: a pipe opened a second time
  // would wait for a writer that has come and gone.
  auto bytes = read_rest(file);
  if (const auto* err = std::get_if<VelkranIOError>(&bytes)) {
    if (const auto* os = std::get_if<VelkranIOError::Io>(&err->value)) return "IO error: " + os->error.text();
    return "IO error: " + std::string(err->message());
  }
  return read_bytes(std::move(std::get<std::string>(bytes)), std::get<Form>(form));
}

void write_to(TextSink& sink, Form form, const GridView& grid) {
  if (form == Form::Legacy) {
    check_legacy_fits(grid);
    write_legacy(sink, grid);
  } else {
    write_xml(sink, grid);
  }
}

std::optional<std::string> write_file(const std::string& path, const GridView& grid) {
  const auto form = form_of_path(path);
  if (const auto* bad = std::get_if<std::string>(&form)) return *bad;
  if (std::get<Form>(form) == Form::Legacy) check_legacy_fits(grid);
  const auto failed = write_text_file(path, [&](TextSink& sink) {
    if (std::get<Form>(form) == Form::Legacy) {
      write_legacy(sink, grid);
    } else {
      write_xml(sink, grid);
    }
  });
  if (failed) return (failed->opening ? "IO error: " : "Write error: ") + failed->error.text();
  return std::nullopt;
}

}  // namespace velkran::io::vtk
