// System calls that fail on demand, for the tests of what a writer or a reader does when the
// system answers with an error, or when the file changes at a given moment. The test executable
// defines the calls itself, so its own code and the library linked into it reach these
// definitions first; each one passes the call on to the C library unless a failure is pending
// for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velkran::testing::faults {

enum class Call { Stat, Lstat, Faccessat, Statfs, Readlink, Linkat, Rename, Ftruncate, Fstat, Open, Pread, Read, Flock };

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
// Runs `action` just before the `nth` (from 1) of the next calls of `call`, on any path or
// descriptor, is made; the call then goes on as usual. Replaces the failures still pending.
void act_before(Call call, std::size_t nth, std::function<void()> action);
// How many of the failures and actions set are still waiting for their call; clears them.
std::size_t take_pending();

}  // namespace velkran::testing::faults
