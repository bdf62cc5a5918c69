#include "io/hdf5/new_file.h"

#include <sys/stat.h>

#include <memory>

#include "io/file_replacement.h"
#include "io/hdf5/descriptor_driver.h"
#include "io/hdf5/library.h"
#include "io/hdf5/memory_files.h"
#include "mesh/debug_text.h"

namespace velkran::io::hdf5 {

namespace {

std::string built_in_memory(const std::function<void(File&)>& fill) {
  auto file = File::create();
  fill(file);
  return file.image();
}

// Fills a new file in `fd` and closes it: the system's first failure on the way, if any.
std::optional<OsError> write_in(int fd, const std::function<void(File&)>& fill) {
  const auto writes = std::make_shared<DescriptorWrites>();
  try {
    auto file = File::create_in(fd, writes);
    fill(file);
    file.close();
  } catch (const Failure&) {
    // The file is closed by now. A failure of the layer after a failed write may well be one of
    // its consequences (the writer stopping): the disk's failure is the one to report.
    if (writes->error == 0) throw;
  }
  if (writes->error != 0) return OsError::from_errno(writes->error);
  return std::nullopt;
}

bool regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

VelkranIOError write_failure(const std::string& path, const OsError& err) {
  return hdf_error("could not write " + mesh::string_literal(path) + ": " + err.text());
}

}  // namespace

std::optional<VelkranIOError> write_new_file(const std::string& path, const std::function<void(File&)>& fill) {
  try {
    require_path(path);
    if (auto* files = MemoryFiles::current()) {
      files->put(path, built_in_memory(fill));
      return std::nullopt;
    }
    auto begun = FileReplacement::begin(path, FileReplacement::Access::ReadWrite);
    if (const auto* err = std::get_if<OsError>(&begun)) return hdf_error(err->text());
    auto& target = std::get<FileReplacement>(begun);
    auto& out = target.file();
    if (regular_file(out.fd())) {
      if (auto err = write_in(out.fd(), fill)) return write_failure(path, *err);
    } else if (auto err = out.write_all(built_in_memory(fill))) {
      return write_failure(path, *err);
    }
    if (auto err = target.commit()) return write_failure(path, *err);
    return std::nullopt;
  } catch (const Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::hdf5
