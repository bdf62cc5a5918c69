// A file that another program changes while it is read (cut short, grown, rewritten in place as
// `cp` rewrites it): the read fails, whatever the moment of the change, and says so; it never
// returns a mesh made of the old and the new file, nor one with a part dropped. A change after the
// last byte is read leaves the read whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "faults/failing_calls.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "mesh/debug_text.h"
#include "param_names.h"

using namespace velkran::testing;
namespace faults = velkran::testing::faults;
namespace io = velkran::io;
using faults::Call;

namespace {

struct Format {
  const char* ext;
  Call read_call;  // how the format's reader takes the bytes of the file
  // The printed failure begins and ends so, {} standing for the path.
  const char* begins;
  const char* ends;
};

constexpr Format kFormats[] = {
    {"med", Call::Pread, "Hdf(", "the file changed while it was read: name = '{}')"},
    {"vtkhdf", Call::Pread, "Hdf(", "the file changed while it was read: name = '{}')"},
    {"cgns", Call::Pread, "Hdf(", "the file changed while it was read: name = '{}')"},
    {"json", Call::Read, R"(Parse("the file changed while it was read"))", ""},
    {"yaml", Call::Read, R"(Parse("the file changed while it was read"))", ""},
    {"vtk", Call::Read, R"(Parse("IO error: the file changed while it was read"))", ""},
    {"vtu", Call::Read, R"(Parse("IO error: the file changed while it was read"))", ""},
};

// The mesh of the file, and another one whose files have the same length.
UMeshBase first_mesh() { return two_tris_and_a_quad(); }

UMeshBase second_mesh() {
  UMeshBase m(f64s({6, 2}, {3, 3, 4, 3, 3, 4, 4, 4, 5, 3, 5, 4}));
  m.element_blocks = first_mesh().element_blocks;
  return m;
}

void check(int result) { ASSERT_GE(result, 0) << std::strerror(errno); }

// The file as written, last written long ago: a change now gives it another time of last write.
void restore(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  check(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0));
}

void overwrite(const std::string& path, const std::string& bytes, int flags, off_t at) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  check(fd);
  check(static_cast<int>(::pwrite(fd, bytes.data(), bytes.size(), at)));
  ::close(fd);
}

struct Change {
  const char* name;
  // Changes the file at `path`, written with `bytes`; `other` holds another mesh of that length.
  void (*make)(const std::string& path, const std::string& bytes, const std::string& other);
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class FilesChangedWhileRead : public ::testing::TestWithParam<Change> {};

}  // namespace

TEST_P(FilesChangedWhileRead, FailTheReadWhateverTheMomentOfTheChange) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.ext);
    TempDir dir;
    const auto path = dir.path(std::string("m.") + format.ext), second = dir.path(std::string("o.") + format.ext);
    ASSERT_FALSE(io::write(path, first_mesh()));
    ASSERT_FALSE(io::write(second, second_mesh()));
    const auto bytes = read_file(path), other = read_file(second);
    ASSERT_EQ(bytes.size(), other.size());
    const auto whole = expect_mesh(io::read(path));
    const auto begins = fmt::format(fmt::runtime(format.begins), path);
    const auto ends = fmt::format(fmt::runtime(format.ends), path);
    // The change comes before the first, the second, ... call that reads the file, until the read
    // makes no such call any more: it has read the whole file by then.
    std::size_t before = 1;
    for (;; ++before) {
      restore(path, bytes);
      faults::act_before(format.read_call, before, [&] { GetParam().make(path, bytes, other); });
      ::testing::internal::CaptureStderr();
      const auto read = io::read(path);
      const auto warned = ::testing::internal::GetCapturedStderr();
      if (faults::take_pending() > 0) {
        EXPECT_TRUE(same_mesh(expect_mesh(read), whole));
        break;
      }
      const auto text = error_text(read);
      EXPECT_TRUE(text.starts_with(begins) && text.ends_with(ends)) << "changed before read " << before << ": " << text;
      EXPECT_EQ(warned, "") << "changed before read " << before;
    }
    EXPECT_GT(before, 1u) << "the file was never read";
  }
}

// A read that opens a file a copy has only just created finds it empty: the bytes that come
// while it reads are another file's (a part of it, as far as the copy has got), never the file it
// opened. Whatever read call they come before, the read fails; a read done before they come has
// read the empty file.
TEST(EmptyFilesWhenOpened, BytesThatComeDuringTheReadFailIt) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.ext);
    TempDir dir;
    const auto path = dir.path(std::string("m.") + format.ext);
    ASSERT_FALSE(io::write(path, first_mesh()));
    const auto bytes = read_file(path);
    const auto begins = fmt::format(fmt::runtime(format.begins), path);
    const auto ends = fmt::format(fmt::runtime(format.ends), path);
    restore(path, "");
    const auto empty = error_text(io::read(path));
    std::size_t before = 1;
    for (;; ++before) {
      restore(path, "");
      faults::act_before(format.read_call, before, [&] { overwrite(path, bytes, 0, 0); });
      const auto read = io::read(path);
      if (faults::take_pending() > 0) {
        EXPECT_EQ(error_text(read), empty);
        break;
      }
      const auto text = error_text(read);
      EXPECT_TRUE(text.starts_with(begins) && text.ends_with(ends)) << "grown before read " << before << ": " << text;
    }
    EXPECT_GT(before, 1u) << "the file was never read";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilesChangedWhileRead,
    ::testing::Values(
        Change{"cut to half", [](const std::string& path, const std::string& bytes,
                                 const std::string&) { check(::truncate(path.c_str(), bytes.size() / 2)); }},
        Change{"cut by its last byte", [](const std::string& path, const std::string& bytes,
                                          const std::string&) { check(::truncate(path.c_str(), bytes.size() - 1)); }},
        Change{"cut to nothing",
               [](const std::string& path, const std::string&, const std::string&) { check(::truncate(path.c_str(), 0)); }},
        Change{"grown by a byte", [](const std::string& path, const std::string& bytes,
                                     const std::string&) { overwrite(path, " ", 0, static_cast<off_t>(bytes.size())); }},
        Change{"rewritten in place with another mesh",
               [](const std::string& path, const std::string&, const std::string& other) { overwrite(path, other, 0, 0); }},
        Change{"copied over by another mesh",
               [](const std::string& path, const std::string&, const std::string& other) {
                 overwrite(path, other, O_TRUNC, 0);
               }}),
    CaseName());
