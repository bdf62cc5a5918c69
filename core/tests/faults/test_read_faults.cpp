// What a read of an HDF5 file does when the system answers one of its calls with an error: an
// interrupted call is made again and the file is read whole; any other error fails the read with
// the library's failure, the system's error in it (a lock the filesystem cannot take, only where
// the library's file-locking setting says so).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "faults/failing_calls.h"
#include "io/error.h"
#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "mesh/debug_text.h"
#include "param_names.h"

using namespace velkran::testing;
namespace faults = velkran::testing::faults;
namespace hdf5 = velkran::io::hdf5;
namespace io = velkran::io;
using faults::Call;

namespace {

struct ReadFault {
  const char* name;
  Call call;
  int error;
  // The start of the printed failure, {} standing for the path; empty when the read succeeds.
  const char* failure;
};

void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.name; }

class ReadFaults : public ::testing::TestWithParam<ReadFault> {};

}  // namespace

TEST_P(ReadFaults, AreMadeAgainWhenInterruptedAndFailTheReadOtherwise) {
  const auto& c = GetParam();
  for (const char* format : {"med", "vtkhdf", "cgns"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const auto path = dir.path(std::string("m.") + format);
    ASSERT_FALSE(io::write(path, two_tris_and_a_quad()));
    const auto whole = expect_mesh(io::read(path));
    faults::fail_once({c.call, c.error, c.call == Call::Open ? path : ""});
    const auto read = io::read(path);
    EXPECT_EQ(faults::take_pending(), 0u) << "the call did not fail";
    if (*c.failure == '\0') {
      EXPECT_TRUE(same_mesh(expect_mesh(read), whole));
    } else {
      const auto text = error_text(read);
      EXPECT_TRUE(text.starts_with(fmt::format(fmt::runtime(c.failure), path))) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFaults,
    ::testing::Values(
        ReadFault{"an interrupted open", Call::Open, EINTR, ""},
        ReadFault{"an interrupted read", Call::Pread, EINTR, ""},
        ReadFault{"a refused open", Call::Open, EACCES,
                  "Hdf(H5Fopen(): unable to open file: unable to open file: name = '{}', errno = 13, error message = "
                  "'Permission denied')"},
        ReadFault{"a failed first read", Call::Pread, EIO,
                  "Hdf(H5Fopen(): unable to open file: file read failed: name = '{}', errno = 5, error message = "
                  "'Input/output error', offset = 0, size = "}),
    CaseName());

// Values read once the file is open fail the same way.
TEST(ReadFaultsLater, AFailedReadOfValuesFailsTheRead) {
  TempDir dir;
  const auto path = dir.path("v.h5");
  const std::vector<double> values(1000, 2.5);
  ASSERT_FALSE(hdf5::write_new_file(path, [&](hdf5::File& f) { f.write_dataset<double>("v", values); }));
  const auto file = hdf5::File::open(path);
  const auto v = file.open_dataset("v");
  faults::fail_once({Call::Pread, EIO, ""});
  std::string text = "<no failure>";
  try {
    v.read<double>();
  } catch (const hdf5::Failure& f) {
    text = velkran::mesh::debug_string(f.error);
  }
  EXPECT_EQ(faults::take_pending(), 0u) << "the call did not fail";
  EXPECT_TRUE(text.starts_with("Hdf(")) << text;
  EXPECT_NE(text.find(fmt::format("file read failed: name = '{}', errno = 5, error message = 'Input/output error'", path)),
            std::string::npos)
      << text;
}

// A filesystem without locks (flock answers ENOSYS) fails the read only where the library's
// file-locking setting says not to ignore such a filesystem: HDF5_USE_FILE_LOCKING, else the
// access settings the library was built with.
TEST(ReadFaultsLocks, AFilesystemWithoutLocksFollowsTheLockingSetting) {
  const char* outside = std::getenv("HDF5_USE_FILE_LOCKING");
  if (outside && (std::string(outside) == "FALSE" || std::string(outside) == "0")) {
    GTEST_SKIP() << "the library takes no locks in this environment";
  }
  const std::string kept = outside ? outside : "";
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  hbool_t use = true, ignore_by_default = false;
  ASSERT_GE(H5Pget_file_locking(fapl, &use, &ignore_by_default), 0);
  H5Pclose(fapl);
  const struct {
    const char* value;  // nullptr: not set
    bool reads;
  } settings[] = {{nullptr, ignore_by_default != 0}, {"BEST_EFFORT", true}, {"TRUE", false}, {"1", false}};
  for (const char* format : {"med", "vtkhdf", "cgns"}) {
    TempDir dir;
    const auto path = dir.path(std::string("m.") + format);
    ASSERT_FALSE(io::write(path, two_tris_and_a_quad()));
    const auto whole = expect_mesh(io::read(path));
    for (const auto& s : settings) {
      SCOPED_TRACE(fmt::format("{} with {}", format, s.value ? s.value : "no setting"));
      if (s.value) {
        ::setenv("HDF5_USE_FILE_LOCKING", s.value, 1);
      } else {
        ::unsetenv("HDF5_USE_FILE_LOCKING");
      }
      faults::fail_once({Call::Flock, ENOSYS, ""});
      const auto read = io::read(path);
      EXPECT_EQ(faults::take_pending(), 0u) << "the file was not locked";
      if (s.reads) {
        EXPECT_TRUE(same_mesh(expect_mesh(read), whole));
      } else {
        EXPECT_EQ(error_text(read), fmt::format("Hdf(H5Fopen(): unable to open file: unable to lock file: name = '{}', "
                                                "errno = 38, error message = 'Function not implemented')",
                                                path));
      }
    }
  }
  if (outside) {
    ::setenv("HDF5_USE_FILE_LOCKING", kept.c_str(), 1);
  } else {
    ::unsetenv("HDF5_USE_FILE_LOCKING");
  }
}
