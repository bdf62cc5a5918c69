// The visitor of a variant built from one lambda per alternative. Visitors written with it list
// every alternative and have no fallback, so a new alternative does not compile until each
// visitor handles it.
#pragma once

namespace velkran::select {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace velkran::select
