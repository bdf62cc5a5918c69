// What a write does when the system answers one of its calls with an error: an error that may
// pass fails the write and leaves the old file as it was, an interrupted call is made again, a
// link or rename made before its error is known as made, and only a refusal that a plain open
// would meet again has the target written in place.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <utility>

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

// What the write is given.
enum class Layout {
  Plain,     // the path of an existing file
  New,       // a path with no file yet
  Link,      // a symbolic link to an existing file
  Chain,     // a link to a link to an existing file
  Dangling,  // a link to a name with no file yet
};

// How a case's name tells its layout.
const char* name(Layout layout) {
  switch (layout) {
    case Layout::Plain: return "";
    case Layout::New: return " to a new target";
    case Layout::Link: return " through a link";
    case Layout::Chain: return " through a chain of links";
    case Layout::Dangling: return " through a dangling link";
  }
  return "?";
}

struct Fault {
  Call call;
  int error;
  On on = On::Written;
  bool after_doing = false;  // the call was done, then reported as failed
  Layout layout = Layout::Plain;
  // The filesystem has no unnamed files: the new file has its hidden name from the start.
  bool named = false;
  // The look that tells whether the failed call was done fails in turn with this error (the new
  // file's link count after a link, the target after a rename); 0 when it does not.
  int look_error = 0;
};

struct Case {
  std::string format;  // the written file's extension
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
  const auto& f = c.fault;
  *os << c.format << ' ' << faults::name(f.call) << ' ' << strerrorname_np(f.error)
      << (f.after_doing ? " after doing" : "") << name(f.layout);
  if (f.named) *os << " named from the start";
  if (f.look_error != 0) *os << " look " << strerrorname_np(f.look_error);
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

// A directory holding the layout of a case, its old file written from a small mesh, and the
// calls about to fail.
struct Scene {
  TempDir dir;
  std::string target;
  std::string written;  // the path given to the write: the target, or a link to it
  bool had_target;      // the target existed before the write
  std::string old_bytes;
  ino_t old_inode = 0;
  std::vector<std::string> names;  // what the directory holds
  std::vector<std::pair<std::string, fs::path>> links;  // each link of the layout and its text

  explicit Scene(const Case& c) {
    const Layout layout = c.fault.layout;
    target = dir.path("target." + c.format);
    written = target;
    had_target = layout != Layout::New && layout != Layout::Dangling;
    if (had_target) {
      EXPECT_FALSE(io::write(target, example_triangle()));
      old_bytes = read_file(target);
      old_inode = inode(target);
      names.push_back(fs::path(target).filename().string());
    }
    if (layout != Layout::Plain && layout != Layout::New) {
      written = dir.path("link." + c.format);
      const std::string step = dir.path("step." + c.format);
      if (layout == Layout::Chain) {
        links = {{written, fs::path(step).filename()}, {step, fs::path(target).filename()}};
      } else {
        links = {{written, fs::path(target).filename()}};
      }
      for (const auto& [link, text] : links) {
        fs::create_symlink(text, link);
        names.push_back(fs::path(link).filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    const auto& f = c.fault;
    std::vector<faults::Failure> failures;
    if (f.named) failures.push_back({Call::Open, EOPNOTSUPP, dir.path("")});
    const std::string path = f.on == On::Written ? written : f.on == On::Target ? target : "";
    failures.push_back({f.call, f.error, path, f.after_doing});
    if (f.look_error != 0) {
      if (f.call == Call::Linkat) failures.push_back({Call::Fstat, f.look_error, ""});
      if (f.call == Call::Rename) failures.push_back({Call::Lstat, f.look_error, target});
    }
    faults::fail_in_turn(std::move(failures));
  }

  // What the directory holds once the target exists.
  std::vector<std::string> names_with_target() const {
    auto out = names;
    if (!had_target) out.push_back(fs::path(target).filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The links of the layout still link: the file at their end was replaced, not they.
  void expect_links_kept() const {
    for (const auto& [link, text] : links) {
      ASSERT_TRUE(fs::is_symlink(link)) << link;
      EXPECT_EQ(fs::read_symlink(link), text);
    }
  }

  // The target is as it was before the write: the old file, or nothing.
  void expect_old_target() const {
    if (!had_target) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      return;
    }
    EXPECT_TRUE(read_file(target) == old_bytes);
    EXPECT_EQ(inode(target), old_inode);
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
  EXPECT_EQ(entries(s.dir), s.names_with_target());
  s.expect_links_kept();
}

// `call` done and then reported as failed with each of `errors` on a plain file, and with the
// first of them through every other layout; `look_error` as for `Fault`.
std::vector<Fault> done_then_failed(Call call, On on, const std::vector<int>& errors, int look_error = 0) {
  std::vector<Fault> out;
  for (const int error : errors) out.push_back({call, error, on, true, Layout::Plain, false, look_error});
  for (const Layout layout : {Layout::New, Layout::Link, Layout::Chain, Layout::Dangling}) {
    out.push_back({call, errors.front(), on, true, layout, false, look_error});
  }
  return out;
}

std::vector<Fault> joined(std::initializer_list<std::vector<Fault>> parts) {
  std::vector<Fault> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Errors a network filesystem may report for a call it carried out: a stale handle, a failed
// transport, or the answer to the same call sent again after its first reply was lost.
const std::vector<int> kLateErrors = {ESTALE, EIO, ENOMEM, EACCES, EPERM, ENOTDIR};

std::vector<int> with(std::vector<int> errors, int more) {
  errors.push_back(more);
  return errors;
}

class PassingErrors : public ::testing::TestWithParam<Case> {};
class InterruptedCalls : public ::testing::TestWithParam<Case> {};
class LateErrors : public ::testing::TestWithParam<Case> {};
class UnknownOutcomes : public ::testing::TestWithParam<Case> {};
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
                             {Call::Readlink, EIO, On::Written, false, Layout::Link},
                             {Call::Statfs, ENOMEM, On::Any, false, Layout::Link},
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
                             {Call::Readlink, EINTR, On::Written, false, Layout::Link},
                             {Call::Linkat, EINTR, On::Any},
                             {Call::Linkat, EINTR, On::Any, true},
                             {Call::Rename, EINTR, On::Target},
                             {Call::Rename, EINTR, On::Target, true},
                             {Call::Ftruncate, EINTR, On::Any},
                             // The name went between two looks: it is looked at again.
                             {Call::Lstat, ENOENT},
                         })),
                         CaseName());

// A link or rename that was made and then reported an error is known as made: the new file's own
// link count after the link (a later sending of the call finds the name taken), the file the target
// names after the rename (a later sending finds the new file gone). The file is replaced, the links
// on the way still link, and nothing else is left.
TEST_P(LateErrors, AreKnownAsDoneAndTheFileIsReplaced) {
  Scene s(GetParam());
  expect_written(s, /*in_place=*/false);
}

INSTANTIATE_TEST_SUITE_P(Faults, LateErrors,
                         ::testing::ValuesIn(cases(joined({
                             done_then_failed(Call::Linkat, On::Any, with(kLateErrors, EEXIST)),
                             done_then_failed(Call::Rename, On::Target, with(kLateErrors, ENOENT)),
                             // A new file named from the start is renamed the same way.
                             {{Call::Rename, ESTALE, On::Target, true, Layout::Plain, true}},
                             {{Call::Rename, ESTALE, On::Target, true, Layout::Link, true}},
                         }))),
                         CaseName());

// The look that tells whether the failed call was done fails in turn, so nothing tells: the write
// fails with the call's error. After the link the old target is as it was, with the complete new
// file left beside it under its hidden name; after the rename the target holds the new file.
TEST_P(UnknownOutcomes, FailTheWriteWithTheCallsError) {
  const auto& c = GetParam();
  Scene s(c);
  const auto failed = io::write(s.written, new_mesh());
  EXPECT_EQ(faults::take_pending(), 0u) << "a call did not fail";
  ASSERT_TRUE(failed);
  const auto text = velkran::mesh::debug_string(*failed);
  EXPECT_NE(text.find(io::OsError::from_errno(c.fault.error).message), std::string::npos) << text;
  s.expect_links_kept();
  if (c.fault.call == Call::Rename) {
    EXPECT_TRUE(same_mesh(expect_mesh(io::read(s.target)), new_mesh()));
    EXPECT_EQ(entries(s.dir), s.names_with_target());
    return;
  }
  s.expect_old_target();
  std::vector<std::string> left;
  const auto now = entries(s.dir);
  std::set_difference(now.begin(), now.end(), s.names.begin(), s.names.end(), std::back_inserter(left));
  ASSERT_EQ(left.size(), 1u);
  const std::string stem = ".target." + c.format + ".";
  EXPECT_TRUE(left[0].starts_with(stem) && left[0].ends_with(".tmp") && left[0].size() == stem.size() + 12)
      << left[0];
  // Read under a name that carries the format.
  TempDir copy;
  fs::copy_file(s.dir.path(left[0]), copy.path("left." + c.format));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(copy.path("left." + c.format))), new_mesh()));
}

INSTANTIATE_TEST_SUITE_P(Faults, UnknownOutcomes,
                         ::testing::ValuesIn(cases(joined({
                             done_then_failed(Call::Linkat, On::Any, {ESTALE, EIO}, ENOMEM),
                             done_then_failed(Call::Rename, On::Target, {ESTALE, EIO}, ENOMEM),
                         }))),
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
