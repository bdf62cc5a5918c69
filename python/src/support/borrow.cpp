/*
 * Implements the borrow flag as one atomic counter: 0 is free, a positive value counts the
 * readers, and -1 marks the one writer. Each guard takes the flag in its constructor and gives it
 * back in its destructor.
 */
#include "support/borrow.h"

#include "mesh/stop.h"

namespace velkran::python {

namespace {

constexpr const char* kMutablyBorrowed = "Already mutably borrowed";
constexpr const char* kBorrowed = "Already borrowed";

[[noreturn]] void conflict(const char* text, OnConflict on_conflict) {
  if (on_conflict == OnConflict::RuntimeError) throw BorrowConflict(text);
  mesh::stop(text);
}

}  // namespace

void BorrowConflict::set_error() const { PyErr_SetString(PyExc_RuntimeError, what()); }

bool BorrowFlag::try_shared() {
  std::int64_t s = state_.load();
  // On failure compare_exchange_weak reloads s, so the loop retries until it sees a writer or adds
  // this reader.
  do {
    if (s == kWriter) return false;
  } while (!state_.compare_exchange_weak(s, s + 1));
  return true;
}

void BorrowFlag::release_shared() { state_.fetch_sub(1); }

bool BorrowFlag::try_exclusive() {
  std::int64_t expected = 0;
  return state_.compare_exchange_strong(expected, kWriter);
}

void BorrowFlag::release_exclusive() { state_.store(0); }

SharedBorrow::SharedBorrow(BorrowFlag& flag, OnConflict on_conflict) : flag_(&flag) {
  // A throwing constructor never runs the destructor, so a refused borrow releases nothing.
  if (!flag.try_shared()) conflict(kMutablyBorrowed, on_conflict);
}

SharedBorrow::~SharedBorrow() {
  // A moved-from guard has a null flag_ and releases nothing.
  if (flag_) flag_->release_shared();
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag, OnConflict on_conflict) : flag_(&flag) {
  if (!flag.try_exclusive()) conflict(kBorrowed, on_conflict);
}

ExclusiveBorrow::~ExclusiveBorrow() {
  if (flag_) flag_->release_exclusive();
}

}  // namespace velkran::python
