#include "io/hdf5/raw_read_guard.h"

namespace velkran::io::hdf5 {

namespace {
thread_local RawReadGuard* t_guard = nullptr;
}  // namespace

RawReadGuard::RawReadGuard(std::uint64_t room) : room_(room), previous_(t_guard) { t_guard = this; }

RawReadGuard::~RawReadGuard() { t_guard = previous_; }

bool RawReadGuard::allow(std::size_t size) noexcept {
  RawReadGuard* g = t_guard;
  if (!g) return true;
  g->asked_ = size;
  g->refused_ = size > g->room_;
  return !g->refused_;
}

}  // namespace velkran::io::hdf5
