// The transfer submodule's classes. DistanceWeighting is an enumeration with data: a base class
// that cannot be instantiated and one final subclass per variant, reached as its attribute
// (DistanceWeighting.Constant, .InverseDistance with its exponent, .Gaussian). A weighting object
// is immutable; the moving-least-squares operator reads its kernel with `to_core`.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "tools/transfer/solver.h"

namespace velkran::python {

struct PyDistanceWeighting {
  enum class Tag : std::uint8_t { Constant, InverseDistance, Gaussian };
  Tag tag = Tag::Constant;
  double exponent = 0.0;  // InverseDistance only

  // The core kernel: Constant, InverseDistance with the exponent, Gaussian (the core's
  // CompactSupport has no Python form).
  tools::transfer::DistanceWeighting to_core() const;
};
struct PyDistanceWeighting_Constant : PyDistanceWeighting {};
struct PyDistanceWeighting_InverseDistance : PyDistanceWeighting {};
struct PyDistanceWeighting_Gaussian : PyDistanceWeighting {};

// The DistanceWeighting class object with its three variant classes, created once per process.
pybind11::handle distance_weighting_class();

}  // namespace velkran::python
