// Writing a file so that a failed or interrupted write never destroys what was there before.
//
// A writer does not write into its target. It writes a new file in the target's own directory
// (so on the same filesystem) and `commit` puts that file in place with one rename, after the
// data has reached the disk; the target then holds either its old bytes or the complete new
// text, whatever happens to the process in between. Without a commit (an error, an exception)
// the new file is removed and the target is untouched.
//
//   auto begun = FileReplacement::begin(path);             // Io-class failures: the target's
//   if (auto* err = std::get_if<OsError>(&begun)) ...      //   directory is missing, ...
//   auto& target = std::get<FileReplacement>(begun);
//   ... write into target.file() ...                       // a stream writer, or:
//   ... H5Fcreate(target.write_path().c_str(), ...) ...    // a library that opens a path itself
//   ... and closes it again before the commit ...
//   if (auto err = target.commit()) ...                    // write-class failure
//
// The target is the file at the end of the path's symbolic links: the last link keeps linking
// and the file it names is replaced. A new file gets permission bits 0666 before the process's
// file-creation mask; an existing one keeps its permission bits, and its owner and group where
// the process may set them (not its set-id bits, extended attributes or other hard links: the
// new file is a new file). An existing file the process may not write is not replaced either:
// the write fails as a plain open would.
//
// Some targets are written in place, truncated first, as a plain open would: an existing target
// that is not a regular file (a FIFO, a terminal, /dev/null, /dev/stdout), a target reached
// through a process's descriptor links under /proc, and an existing regular file whose directory
// does not let this process add a file there. Nothing protects the old content of those. A look
// at the target that fails has it written in place only when the plain open would meet the same
// refusal and fail with it (a directory that may not be searched, a file that may not be written,
// a name too long or not a directory, too many links); any other failure of a look (EIO, ENOMEM)
// may pass before that open, so it fails the write and leaves the target as it was. Calls that a
// signal interrupts are made again. The link and the rename of the commit may have been made when
// they report an error (an interrupted call, a network filesystem answering a call it carried out):
// the new file's own link count and the file the target names tell, and the commit goes on.
//
// A killed process leaves nothing behind while the new file has no name (writers through
// `file()` on Linux filesystems, until the commit). The commit names it ".NAME.XXXXXXXX.tmp"
// beside the target and then renames it over the target: a kill between the two leaves that
// complete new file under its hidden name, and the old file intact. A Path writer's new file, and
// one on a filesystem without unnamed files, has that name from the start, which a killed process
// cannot remove.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "io/error.h"
#include "io/file_access.h"

namespace velkran::io {

class FileReplacement {
 public:
  // How the writer reaches the new file: through `file()` open for writing (Stream) or for
  // reading and writing (ReadWrite: a writer that reads back what it wrote; a target written in
  // place that is not a regular file is open for writing only, as for Stream), or by opening
  // `write_path()` itself (Path).
  enum class Access { Stream, ReadWrite, Path };

  // Prepares the new file. The failures are those of creating the target with a plain open
  // (the target's directory is missing, not a directory, not writable; a NUL in the path), with
  // the system error of that plain open, never naming the new file, and those of the looks at the
  // target that may pass (EIO, ENOMEM), with their own system error.
  static std::variant<FileReplacement, OsError> begin(const std::string& path, Access access = Access::Stream);

  FileReplacement(FileReplacement&& o) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the new file unless it was committed.
  ~FileReplacement();

  // The open new file (Stream and ReadWrite access).
  FileHandle& file() { return file_; }
  // The path a Path-access writer creates or truncates and writes: the new file's name, or the
  // target itself when it is written in place. Whatever opens it must have closed it before
  // `commit`.
  const std::string& write_path() const { return write_path_; }
  // True when the target is written in place (see above).
  bool in_place() const { return in_place_; }

  // Flushes the new file to the disk, renames it over the target and flushes the directory.
  // On failure the new file is removed and the target keeps its old bytes, except where the look
  // that tells whether a failed call was made fails in turn: after the rename, the target then
  // holds either its old bytes or the complete new file; after the link, the complete new file may
  // be left under its hidden name beside the old one.
  std::optional<OsError> commit();

 private:
  FileReplacement() = default;
  void discard();

  FileHandle file_;
  std::string target_;      // the final target of the rename
  std::string directory_;   // its directory, flushed after the rename
  std::string write_path_;  // the named new file, or the target in place; empty for an unnamed file
  bool in_place_ = false;
  bool unnamed_ = false;    // an unnamed file, given a name only at commit
  bool done_ = false;
};

// A failed text file write: creating the new file (`opening`: the target cannot be created), or
// writing it and putting it in place.
struct TextFileFailure {
  bool opening;
  OsError error;
};

// Writes the text `put` produces into the file at `path` through a replacement, committed only
// once all of it is written: a failure (or an exception from `put`) leaves the old file as it was.
std::optional<TextFileFailure> write_text_file(const std::string& path, const std::function<void(TextSink&)>& put);

}  // namespace velkran::io
