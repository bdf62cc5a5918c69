// What a write does when the system answers one of its calls with an error: an error that may
// pass fails the write and leaves the old file as it was, an interrupted call is made again, and
// only a refusal that a plain open would meet again has the target written in place.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "faults/failing_calls.h"
#include "io/error.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "mesh/debug_text.h"
#include "param_names.h"

using namespace velkran::testing;
namespace faults = velkran::testing::faults;
namespace io = velkran::io;
namespace fs = std::filesystem;
using faults::Call;

namespace {

// Which path the failing call must be given.
enum class On {
  Written,  // the path the write was given
  Target,   // the file at the end of its links
  Any,      // whatever the call is given (a new file's name, a descriptor)
};

struct Fault {
  Call call;
  int error;
  On on = On::Written;
  bool after_doing = false;   // the call was done, then reported as interrupted
  bool through_link = false;  // the write goes through a symbolic link to the target
};

struct Case {
  std::string format;  // the written file's extension
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.format << ' ' << faults::name(c.fault.call) << ' ' << strerrorname_np(c.fault.error)
      << (c.fault.after_doing ? " after doing" : "") << (c.fault.through_link ? " through a link" : "");
}

// Every fault for each format that makes the call: only an HDF5 file is truncated by its writer.
std::vector<Case> cases(const std::vector<Fault>& faults) {
  std::vector<Case> out;
  for (const auto& f : faults) {
    for (const char* format : {"json", "med"}) {
      if (f.call == Call::Ftruncate && std::string(format) != "med") continue;
      out.push_back({format, f});
    }
  }
  return out;
}

// A limit on the size of the files the process writes, below what any write here needs: a write
// in place would truncate the old file and then fail part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit limited{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path(""))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A directory holding an old file written from a small mesh, and the call about to fail.
struct Scene {
  TempDir dir;
  std::string target;
  std::string written;  // the path given to the write: the target, or a link to it
  std::string old_bytes;
  ino_t old_inode = 0;
  std::vector<std::string> names;  // what the directory holds

  explicit Scene(const Case& c) {
    target = dir.path("target." + c.format);
    written = target;
    EXPECT_FALSE(io::write(target, example_triangle()));
    old_bytes = read_file(target);
    old_inode = inode(target);
    names = {fs::path(target).filename().string()};
    if (c.fault.through_link) {
      written = dir.path("link." + c.format);
      fs::create_symlink(fs::path(target).filename(), written);
      names.insert(names.begin(), fs::path(written).filename().string());
    }
    const auto& f = c.fault;
    const std::string path = f.on == On::Written ? written : f.on == On::Target ? target : "";
    faults::fail_once({f.call, f.error, path, f.after_doing});
  }
};

// The new mesh differs from the old one and its file is larger than the size limit.
const UMeshBase& new_mesh() {
  static const UMeshBase m = two_tris_and_a_quad();
  return m;
}

// The write succeeds after its call failed: the target holds the new mesh, in the old file when
// it was written in place and in a new one otherwise, and the directory holds nothing else.
void expect_written(const Scene& s, bool in_place) {
  ASSERT_FALSE(io::write(s.written, new_mesh()));
  EXPECT_EQ(faults::take_pending(), 0u) << "the call did not fail";
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(s.target)), new_mesh()));
  EXPECT_EQ(inode(s.target) == s.old_inode, in_place);
  EXPECT_EQ(entries(s.dir), s.names);
}

class PassingErrors : public ::testing::TestWithParam<Case> {};
class InterruptedCalls : public ::testing::TestWithParam<Case> {};
class RepeatedRefusals : public ::testing::TestWithParam<Case> {};

}  // namespace

// The check fails once; were the target then written in place, the old file would be truncated
// and the write fail at the size limit. The write fails with the check's error instead, before
// anything is created.
TEST_P(PassingErrors, FailTheWriteAndKeepTheOldFile) {
  Scene s(GetParam());
  std::optional<io::VelkranIOError> failed;
  {
    FileSizeLimit limit(64);
    failed = io::write(s.written, new_mesh());
  }
  EXPECT_EQ(faults::take_pending(), 0u) << "the call did not fail";
  ASSERT_TRUE(failed);
  const auto text = velkran::mesh::debug_string(*failed);
  EXPECT_NE(text.find(io::OsError::from_errno(GetParam().fault.error).message), std::string::npos) << text;
  EXPECT_TRUE(read_file(s.target) == s.old_bytes);
  EXPECT_EQ(inode(s.target), s.old_inode);
  EXPECT_EQ(entries(s.dir), s.names);
  // The error has passed: the next write replaces the file.
  ASSERT_FALSE(io::write(s.written, new_mesh()));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(s.target)), new_mesh()));
}

INSTANTIATE_TEST_SUITE_P(Faults, PassingErrors,
                         ::testing::ValuesIn(cases({
                             {Call::Stat, EIO},
                             {Call::Stat, ENOMEM},
                             {Call::Lstat, EIO},
                             {Call::Lstat, ENOMEM},
                             {Call::Faccessat, EIO, On::Target},
                             {Call::Faccessat, ENOMEM, On::Target},
                             {Call::Readlink, EIO, On::Written, false, true},
                             {Call::Statfs, ENOMEM, On::Any, false, true},
                         })),
                         CaseName());

// An interrupted call is made again, also one that was done before it was interrupted (the link
// then finds its name taken by the very file, the rename its new file gone and in place): the
// file is replaced, and nothing else is left.
TEST_P(InterruptedCalls, AreMadeAgainAndTheFileIsReplaced) {
  Scene s(GetParam());
  expect_written(s, /*in_place=*/false);
}

INSTANTIATE_TEST_SUITE_P(Faults, InterruptedCalls,
                         ::testing::ValuesIn(cases({
                             {Call::Stat, EINTR},
                             {Call::Lstat, EINTR},
                             {Call::Faccessat, EINTR, On::Target},
                             {Call::Readlink, EINTR, On::Written, false, true},
                             {Call::Linkat, EINTR, On::Any},
                             {Call::Linkat, EINTR, On::Any, true},
                             {Call::Rename, EINTR, On::Target},
                             {Call::Rename, EINTR, On::Target, true},
                             {Call::Ftruncate, EINTR, On::Any},
                             // The name went between two looks: it is looked at again.
                             {Call::Lstat, ENOENT},
                         })),
                         CaseName());

// A refusal that a plain open of the path would meet again has the target written in place, so
// that the write fails with the open's own error. Here the open, not refused, writes the file.
TEST_P(RepeatedRefusals, HaveTheTargetWrittenInPlace) {
  Scene s(GetParam());
  expect_written(s, /*in_place=*/true);
}

INSTANTIATE_TEST_SUITE_P(Faults, RepeatedRefusals,
                         ::testing::ValuesIn(cases({
                             {Call::Stat, EACCES},
                             {Call::Lstat, ENOTDIR},
                             {Call::Faccessat, EACCES, On::Target},
                             {Call::Faccessat, EROFS, On::Target},
                         })),
                         CaseName());

// A call done before it was interrupted, made again, fails as if it had not been done; what the
// replacement then looks at to learn that it was done may fail in turn.
TEST(DoneInterruptedCalls, ALinkIsKnownByTheFileItselfAndLeavesNoSecondName) {
  for (const char* format : {"json", "med"}) {
    SCOPED_TRACE(format);
    Scene s({format, {Call::Linkat, EINTR, On::Any, true}});
    faults::fail_in_turn({{Call::Linkat, EINTR, "", true}, {Call::Lstat, EIO, ""}});
    ASSERT_FALSE(io::write(s.written, new_mesh()));
    faults::take_pending();
    EXPECT_TRUE(same_mesh(expect_mesh(io::read(s.target)), new_mesh()));
    EXPECT_EQ(entries(s.dir), s.names);
  }
}

// Whether the rename was done is not known: the write fails with the look's error, the target
// holds one whole file (here the new one) and nothing else is left.
TEST(DoneInterruptedCalls, ARenameWhoseTargetCannotBeLookedAtFailsWithTheLooksError) {
  for (const char* format : {"json", "med"}) {
    SCOPED_TRACE(format);
    Scene s({format, {Call::Rename, EINTR, On::Target, true}});
    faults::fail_in_turn({{Call::Rename, EINTR, s.target, true}, {Call::Lstat, EIO, s.target}});
    const auto failed = io::write(s.written, new_mesh());
    EXPECT_EQ(faults::take_pending(), 0u);
    ASSERT_TRUE(failed);
    const auto text = velkran::mesh::debug_string(*failed);
    EXPECT_NE(text.find(io::OsError::from_errno(EIO).message), std::string::npos) << text;
    EXPECT_TRUE(same_mesh(expect_mesh(io::read(s.target)), new_mesh()));
    EXPECT_EQ(entries(s.dir), s.names);
  }
}
