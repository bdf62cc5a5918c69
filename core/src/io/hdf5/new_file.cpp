#include "io/hdf5/new_file.h"

#include "io/file_replacement.h"
#include "io/hdf5/library.h"

namespace velkran::io::hdf5 {

std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill) {
  try {
    require_path(path);
    auto begun = FileReplacement::begin(path, FileReplacement::Access::Path);
    if (const auto* err = std::get_if<OsError>(&begun)) return hdf_error(err->text());
    auto& target = std::get<FileReplacement>(begun);
    {
      auto file = File::create(target.write_path());
      fill(file);
      file.close();
    }
    if (auto err = target.commit()) return hdf_error(err->text());
    return std::nullopt;
  } catch (const Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::hdf5
