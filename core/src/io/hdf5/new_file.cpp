#include "io/hdf5/new_file.h"

#include "io/file_replacement.h"
#include "io/hdf5/library.h"
#include "io/hdf5/memory_files.h"
#include "mesh/debug_text.h"

namespace velkran::io::hdf5 {

namespace {

File build(const std::function<void(File&)>& fill) {
  auto file = File::create();
  fill(file);
  return file;
}

VelkranIOError write_failure(const std::string& path, const OsError& err) {
  return hdf_error("could not write " + mesh::string_literal(path) + ": " + err.text());
}

}  // namespace

std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill) {
  try {
    require_path(path);
    if (auto* files = MemoryFiles::current()) {
      files->put(path, std::string(build(fill).image()));
      return std::nullopt;
    }
    auto begun = FileReplacement::begin(path);
    if (const auto* err = std::get_if<OsError>(&begun)) return hdf_error(err->text());
    auto& target = std::get<FileReplacement>(begun);
    auto file = build(fill);
    if (auto err = target.file().write_all(file.image())) return write_failure(path, *err);
    if (auto err = target.commit()) return write_failure(path, *err);
    return std::nullopt;
  } catch (const Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::hdf5
