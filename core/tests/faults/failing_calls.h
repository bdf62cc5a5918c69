// System calls that fail on demand, for the tests of what a writer or a reader does when the
// system answers with an error. The test executable defines the calls itself, so its own code and
// the library linked into it reach these definitions first; each one passes the call on to the C
// library unless a failure is pending for it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velkran::testing::faults {

enum class Call { Stat, Lstat, Faccessat, Statfs, Readlink, Linkat, Rename, Ftruncate, Fstat, Open, Pread };

const char* name(Call call);

struct Failure {
  Call call;
  int error;  // the errno the call reports
  // Only a call on this path fails (the new name of a link or a rename); any call when empty.
  // A call on a descriptor (ftruncate, fstat, pread) has no path: it fails only when this is empty.
  std::string path;
  // The call is made and then reported as failed: an interrupted call that was done all the same,
  // or one a network filesystem carried out and answered with an error.
  bool after_doing = false;
};

// The next matching call fails once, as `failure` says; replaces the failures still pending.
void fail_once(const Failure& failure);
// Each failure in turn: the first fails its next matching call, then the second, and so on;
// replaces the failures still pending.
void fail_in_turn(std::vector<Failure> failures);
// How many of the failures set are still waiting for their call; clears them.
std::size_t take_pending();

}  // namespace velkran::testing::faults
