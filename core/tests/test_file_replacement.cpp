#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "io/file_replacement.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"

using namespace velkran::testing;
using velkran::io::FileReplacement;
using velkran::io::OsError;
namespace io = velkran::io;
namespace fs = std::filesystem;

namespace {

using Access = FileReplacement::Access;

std::vector<std::string> entries(const TempDir& dir, const std::string& sub = "") {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path(sub))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

FileReplacement begin(const std::string& path, Access access = Access::Stream) {
  auto begun = FileReplacement::begin(path, access);
  if (auto* err = std::get_if<OsError>(&begun)) throw std::runtime_error("begin failed: " + err->text());
  return std::move(std::get<FileReplacement>(begun));
}

// Writes `text` the way the access asks: into the open file, or by opening the path anew. A file
// open for reading too gives the text back.
void put(FileReplacement& r, Access access, const std::string& text) {
  if (access != Access::Path) {
    ASSERT_FALSE(r.file().write_all(text));
    if (access == Access::ReadWrite) {
      std::string back(text.size(), '\0');
      EXPECT_EQ(::pread(r.file().fd(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
      EXPECT_EQ(back, text);
    }
  } else {
    std::FILE* f = std::fopen(r.write_path().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class Replacement : public ::testing::TestWithParam<Access> {};

}  // namespace

TEST_P(Replacement, TheTargetChangesOnlyAtTheCommit) {
  TempDir dir;
  const auto target = dir.path("m.json");
  write_file(target, "old");
  auto r = begin(target, GetParam());
  EXPECT_FALSE(r.in_place());
  put(r, GetParam(), "new text");
  EXPECT_EQ(read_file(target), "old");
  ASSERT_FALSE(r.commit());
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"m.json"});
}

TEST_P(Replacement, WithoutACommitNothingIsLeft) {
  TempDir dir;
  write_file(dir.path("old.json"), "old");
  for (const char* name : {"old.json", "new.json"}) {
    {
      auto r = begin(dir.path(name), GetParam());
      put(r, GetParam(), "abandoned");
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"old.json"}) << name;
    EXPECT_EQ(read_file(dir.path("old.json")), "old");
  }
}

TEST_P(Replacement, LinksStayLinksAndTheFileTheyNameIsReplaced) {
  TempDir dir;
  fs::create_directory(dir.path("data"));
  write_file(dir.path("data/real.json"), "old");
  fs::create_symlink("data/real.json", dir.path("near.json"));    // relative to its directory
  fs::create_symlink(dir.path("near.json"), dir.path("far.json"));  // absolute, to a link
  fs::create_symlink("missing.json", dir.path("data/dangling.json"));
  for (const char* link : {"near.json", "far.json"}) {
    auto r = begin(dir.path(link), GetParam());
    put(r, GetParam(), std::string("via ") + link);
    ASSERT_FALSE(r.commit());
    EXPECT_EQ(read_file(dir.path("data/real.json")), std::string("via ") + link);
  }
  // A link to nothing yet creates the file it names.
  auto r = begin(dir.path("data/dangling.json"), GetParam());
  put(r, GetParam(), "created");
  ASSERT_FALSE(r.commit());
  EXPECT_EQ(read_file(dir.path("data/missing.json")), "created");
  EXPECT_TRUE(fs::is_symlink(dir.path("near.json")));
  EXPECT_EQ(fs::read_symlink(dir.path("near.json")), "data/real.json");
  EXPECT_EQ(fs::read_symlink(dir.path("far.json")), dir.path("near.json"));
  EXPECT_EQ(fs::read_symlink(dir.path("data/dangling.json")), "missing.json");
  EXPECT_EQ(entries(dir, "data"), (std::vector<std::string>{"dangling.json", "missing.json", "real.json"}));
}

TEST_P(Replacement, NewFilesFollowTheMaskAndOldFilesKeepTheirBits) {
  TempDir dir;
  const mode_t saved = ::umask(027);
  write_file(dir.path("kept.json"), "old");
  ::chmod(dir.path("kept.json").c_str(), 0604);
  for (const char* name : {"kept.json", "new.json"}) {
    auto r = begin(dir.path(name), GetParam());
    put(r, GetParam(), "x");
    ASSERT_FALSE(r.commit());
  }
  ::umask(saved);
  EXPECT_EQ(mode_of(dir.path("kept.json")), 0604u);
  EXPECT_EQ(mode_of(dir.path("new.json")), 0640u);
}

INSTANTIATE_TEST_SUITE_P(Access, Replacement, ::testing::Values(Access::Stream, Access::ReadWrite, Access::Path),
                         [](const auto& info) {
                           return info.param == Access::Stream ? "Stream" : info.param == Access::Path ? "Path" : "ReadWrite";
                         });

TEST(Replacement, PathWritersGetANewFileBesideTheTarget) {
  TempDir dir;
  const auto target = dir.path("m.med");
  auto r = begin(target, Access::Path);
  EXPECT_NE(r.write_path(), target);
  EXPECT_EQ(fs::path(r.write_path()).parent_path(), fs::path(target).parent_path());
  EXPECT_TRUE(fs::is_regular_file(r.write_path()));
  EXPECT_FALSE(fs::exists(target));
  // A library may as well remove the file and create it anew.
  fs::remove(r.write_path());
  write_file(r.write_path(), "recreated");
  ASSERT_FALSE(r.commit());
  EXPECT_EQ(read_file(target), "recreated");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"m.med"});
}

TEST(Replacement, FailuresAreThoseOfAPlainOpenOfTheTarget) {
  TempDir dir;
  write_file(dir.path("file"), "");
  fs::create_directory(dir.path("d.json"));
  const std::pair<const char*, int> cases[] = {{"no/such/m.json", ENOENT}, {"file/m.json", ENOTDIR}, {"d.json", EISDIR}};
  for (const auto& [name, code] : cases) {
    auto begun = FileReplacement::begin(dir.path(name));
    ASSERT_TRUE(std::holds_alternative<OsError>(begun)) << name;
    EXPECT_EQ(std::get<OsError>(begun), OsError::from_errno(code)) << name;
  }
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"d.json", "file"}));
}

TEST(Replacement, DevicesAndPipesAreWrittenInPlace) {
  TempDir dir;
  const auto m = example_triangle();
  fs::create_symlink("/dev/null", dir.path("null.json"));
  ASSERT_FALSE(io::write(dir.path("null.json"), m));
  EXPECT_TRUE(fs::is_symlink(dir.path("null.json")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // Through a process's descriptor link, the object the descriptor is open on is written: here a
  // file this test holds open, which a replacement would have left behind.
  const auto held = dir.path("held.json");
  write_file(held, "old");
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fs::create_symlink("/dev/fd/" + std::to_string(fd), dir.path("fd.json"));
  ASSERT_FALSE(io::write(dir.path("fd.json"), m));
  std::string through_fd(io::mesh_to_json_pretty(m).size(), '\0');
  EXPECT_EQ(::pread(fd, through_fd.data(), through_fd.size(), 0), static_cast<ssize_t>(through_fd.size()));
  EXPECT_EQ(through_fd, io::mesh_to_json_pretty(m));
  ::close(fd);

  const auto fifo = dir.path("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  ASSERT_FALSE(io::write(fifo, m));
  reader.join();
  EXPECT_EQ(received, io::mesh_to_json_pretty(m));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Runs `body` in a child process without privileges (as "nobody" when the tests run as root,
// whose writes no permission stops) and returns its exit status.
template <class F>
int exit_status_unprivileged(F&& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Replacement, PermissionsDecideAsForAPlainOpen) {
  TempDir dir;
  ::chmod(dir.path("").c_str(), 0777);
  // A file the process may not write is not replaced, though its directory would allow it.
  write_file(dir.path("read_only.json"), "old");
  ::chmod(dir.path("read_only.json").c_str(), 0444);
  // A file it may write, in a directory closed to new files, is still written (in place), also
  // by the HDF5 library, which reads back what it writes.
  fs::create_directory(dir.path("closed"));
  for (const char* name : {"closed/open.yaml", "closed/open.med"}) {
    write_file(dir.path(name), "old");
    ::chmod(dir.path(name).c_str(), 0666);
  }
  ::chmod(dir.path("closed").c_str(), 0555);
  const auto m = example_triangle();
  const int status = exit_status_unprivileged([&] {
    const auto refused = io::write(dir.path("read_only.json"), m);
    const bool denied = refused && velkran::mesh::debug_string(*refused) ==
                                       R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))";
    return (denied ? 1 : 0) | (io::write(dir.path("closed/open.yaml"), m) ? 0 : 2) |
           (io::write(dir.path("closed/open.med"), m) ? 0 : 4);
  });
  ::chmod(dir.path("closed").c_str(), 0755);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(read_file(dir.path("read_only.json")), "old");
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("closed/open.yaml"))), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("closed/open.med"))), m));
  EXPECT_EQ(entries(dir, "closed"), (std::vector<std::string>{"open.med", "open.yaml"}));
}

TEST(Replacement, TextFilesAreWrittenWholeOrNotAtAll) {
  TempDir dir;
  const auto target = dir.path("m.json");
  write_file(target, "old");
  EXPECT_THROW(io::write_text_file(target,
                                   [](io::TextSink& sink) {
                                     sink.buf() += "half";
                                     throw std::runtime_error("stopped");
                                   }),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"m.json"});
  ASSERT_FALSE(io::write_text_file(target, [](io::TextSink& sink) { sink.buf() += "new text"; }));
  EXPECT_EQ(read_file(target), "new text");

  // Creating fails as a plain open would; writing fails after the opening.
  const auto missing = io::write_text_file(dir.path("no/such/m.json"), [](io::TextSink&) {});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->opening);
  EXPECT_EQ(missing->error, OsError::from_errno(ENOENT));
  const auto full = io::write_text_file("/dev/full", [](io::TextSink& sink) { sink.buf() += "x"; });
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->opening);
  EXPECT_EQ(full->error, OsError::from_errno(ENOSPC));
}
