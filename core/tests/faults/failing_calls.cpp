// The checked inline wrappers of the C library would stand in the way of the own `open` below.
#undef _FORTIFY_SOURCE

#include "faults/failing_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <deque>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <iterator>
#include <optional>

namespace velkran::testing::faults {

namespace {

struct Action {
  Call call;
  std::size_t left;  // the calls to come before the one it goes before, that one included
  std::function<void()> run;
};

std::mutex g_mutex;
std::deque<Failure> g_pending;  // the first one fails next
std::optional<Action> g_action;
// Read without the lock on every call: most calls have nothing pending.
std::atomic<bool> g_armed{false};

void rearm() { g_armed.store(!g_pending.empty() || g_action.has_value(), std::memory_order_release); }

// Runs the pending action of `call` when this call is the one it goes before; outside the lock, so
// that the action may make calls of its own.
void act(Call call) {
  std::function<void()> run;
  {
    std::lock_guard lock(g_mutex);
    if (!g_action || g_action->call != call || --g_action->left > 0) return;
    run = std::move(g_action->run);
    g_action.reset();
    rearm();
  }
  run();
}

// The pending failure of `call` on `path`, taken; nothing when the call is to go through.
std::optional<Failure> take(Call call, const char* path) {
  if (!g_armed.load(std::memory_order_acquire)) return std::nullopt;
  act(call);
  std::lock_guard lock(g_mutex);
  if (g_pending.empty() || g_pending.front().call != call) return std::nullopt;
  const auto& next = g_pending.front();
  if (!next.path.empty() && (path == nullptr || next.path != path)) return std::nullopt;
  Failure failure = std::move(g_pending.front());
  g_pending.pop_front();
  rearm();
  return failure;
}

// The C library's own definition of `symbol`.
template <class F>
F* c_library(const char* symbol) {
  void* found = ::dlsym(RTLD_NEXT, symbol);
  if (!found) std::abort();
  return reinterpret_cast<F*>(found);
}

// Passes the call on, or fails it as the pending failure says.
template <class R, class Real>
R pass_or_fail(Call call, const char* path, Real&& real) {
  const auto failure = take(call, path);
  if (!failure) return real();
  if (failure->after_doing) (void)real();
  errno = failure->error;
  return R(-1);
}

}  // namespace

const char* name(Call call) {
  switch (call) {
    case Call::Stat: return "stat";
    case Call::Lstat: return "lstat";
    case Call::Faccessat: return "faccessat";
    case Call::Statfs: return "statfs";
    case Call::Readlink: return "readlink";
    case Call::Linkat: return "linkat";
    case Call::Rename: return "rename";
    case Call::Ftruncate: return "ftruncate";
    case Call::Fstat: return "fstat";
    case Call::Open: return "open";
    case Call::Pread: return "pread";
    case Call::Read: return "read";
    case Call::Flock: return "flock";
  }
  return "?";
}

void fail_once(const Failure& failure) { fail_in_turn({failure}); }

void fail_in_turn(std::vector<Failure> failures) {
  std::lock_guard lock(g_mutex);
  g_pending.assign(std::make_move_iterator(failures.begin()), std::make_move_iterator(failures.end()));
  g_action.reset();
  rearm();
}

void act_before(Call call, std::size_t nth, std::function<void()> action) {
  std::lock_guard lock(g_mutex);
  g_pending.clear();
  g_action = Action{call, nth, std::move(action)};
  rearm();
}

std::size_t take_pending() {
  std::lock_guard lock(g_mutex);
  const std::size_t pending = g_pending.size() + (g_action ? 1 : 0);
  g_pending.clear();
  g_action.reset();
  rearm();
  return pending;
}

}  // namespace velkran::testing::faults

using velkran::testing::faults::Call;
using velkran::testing::faults::c_library;
using velkran::testing::faults::pass_or_fail;

extern "C" {

int stat(const char* path, struct stat* buf) noexcept {
  static auto* real = c_library<int(const char*, struct stat*)>("stat");
  return pass_or_fail<int>(Call::Stat, path, [&] { return real(path, buf); });
}

int lstat(const char* path, struct stat* buf) noexcept {
  static auto* real = c_library<int(const char*, struct stat*)>("lstat");
  return pass_or_fail<int>(Call::Lstat, path, [&] { return real(path, buf); });
}

int faccessat(int dir, const char* path, int mode, int flags) noexcept {
  static auto* real = c_library<int(int, const char*, int, int)>("faccessat");
  return pass_or_fail<int>(Call::Faccessat, path, [&] { return real(dir, path, mode, flags); });
}

int statfs(const char* path, struct statfs* buf) noexcept {
  static auto* real = c_library<int(const char*, struct statfs*)>("statfs");
  return pass_or_fail<int>(Call::Statfs, path, [&] { return real(path, buf); });
}

ssize_t readlink(const char* path, char* buf, size_t size) noexcept {
  static auto* real = c_library<ssize_t(const char*, char*, size_t)>("readlink");
  return pass_or_fail<ssize_t>(Call::Readlink, path, [&] { return real(path, buf, size); });
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
  static auto* real = c_library<int(int, const char*, int, const char*, int)>("linkat");
  return pass_or_fail<int>(Call::Linkat, to, [&] { return real(from_dir, from, to_dir, to, flags); });
}

int rename(const char* from, const char* to) noexcept {
  static auto* real = c_library<int(const char*, const char*)>("rename");
  return pass_or_fail<int>(Call::Rename, to, [&] { return real(from, to); });
}

int ftruncate(int fd, off_t length) noexcept {
  static auto* real = c_library<int(int, off_t)>("ftruncate");
  return pass_or_fail<int>(Call::Ftruncate, nullptr, [&] { return real(fd, length); });
}

int fstat(int fd, struct stat* buf) noexcept {
  static auto* real = c_library<int(int, struct stat*)>("fstat");
  return pass_or_fail<int>(Call::Fstat, nullptr, [&] { return real(fd, buf); });
}

// The mode is passed on only when the flags ask for one, as the caller gives it only then.
int open(const char* path, int flags, ...) {
  static auto* real = c_library<int(const char*, int, ...)>("open");
  mode_t mode = 0;
  const bool has_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  if (has_mode) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return pass_or_fail<int>(Call::Open, path, [&] { return has_mode ? real(path, flags, mode) : real(path, flags); });
}

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
  static auto* real = c_library<ssize_t(int, void*, size_t, off_t)>("pread");
  return pass_or_fail<ssize_t>(Call::Pread, nullptr, [&] { return real(fd, buf, size, offset); });
}

ssize_t read(int fd, void* buf, size_t size) {
  static auto* real = c_library<ssize_t(int, void*, size_t)>("read");
  return pass_or_fail<ssize_t>(Call::Read, nullptr, [&] { return real(fd, buf, size); });
}

int flock(int fd, int operation) noexcept {
  static auto* real = c_library<int(int, int)>("flock");
  return pass_or_fail<int>(Call::Flock, nullptr, [&] { return real(fd, operation); });
}

}  // extern "C"
