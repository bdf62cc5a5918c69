// The borrow guard of one Python object that owns a core mesh. Readers share the object;
// a writer needs it alone. A guard is taken for the whole of a call and released on every exit.
//
// A conflict is reported in one of two ways: on the called object itself (or on a mesh handed to
// a method of it) it is an ordinary RuntimeError the caller can handle; on a mesh reached through
// a view or an operator it ends the call with FatalCallError. The texts are the same:
// "Already mutably borrowed" when a reader meets a writer, "Already borrowed" when a writer meets
// anyone.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>

namespace velkran::python {

// How a conflicting borrow ends the call.
enum class OnConflict { RuntimeError, Fatal };

// RuntimeError raised through the binding layer (kept apart from core stops, which become
// FatalCallError).
class BorrowConflict : public pybind11::builtin_exception {
 public:
  using pybind11::builtin_exception::builtin_exception;
  void set_error() const override;
};

// Free, shared by a number of readers, or held by one writer. Safe to use from several threads.
class BorrowFlag {
 public:
  BorrowFlag() = default;
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

  bool try_shared();
  void release_shared();
  bool try_exclusive();
  void release_exclusive();
  bool is_free() const { return state_.load() == 0; }

 private:
  static constexpr std::int64_t kWriter = -1;
  std::atomic<std::int64_t> state_{0};
};

class SharedBorrow {
 public:
  SharedBorrow(BorrowFlag& flag, OnConflict on_conflict);
  SharedBorrow(SharedBorrow&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow();

 private:
  BorrowFlag* flag_;
};

class ExclusiveBorrow {
 public:
  ExclusiveBorrow(BorrowFlag& flag, OnConflict on_conflict);
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow();

 private:
  BorrowFlag* flag_;
};

}  // namespace velkran::python
