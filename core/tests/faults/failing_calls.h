// System calls that fail on demand, for the tests of what a writer does when the system answers
// with an error. The test executable defines the calls itself, so its own code and the library
// linked into it reach these definitions first; each one passes the call on to the C library
// unless a failure is pending for it.
#pragma once

#include <string>

namespace velkran::testing::faults {

enum class Call { Stat, Lstat, Faccessat, Statfs, Readlink, Linkat, Rename, Ftruncate };

const char* name(Call call);

struct Failure {
  Call call;
  int error;  // the errno the call reports
  // Only a call on this path fails (the new name of a link or a rename); any call when empty.
  std::string path;
  // The call is made and then reported as failed: an interrupted call that was done all the same.
  bool after_doing = false;
};

// The next matching call fails once, as `failure` says; replaces a failure still pending.
void fail_once(const Failure& failure);
// Whether the failure set by `fail_once` is still waiting for its call; clears it.
bool take_pending();

}  // namespace velkran::testing::faults
