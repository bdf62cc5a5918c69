// The transfer submodule's classes.
//
// Four transfer operator classes (ConservativeP0, ConstantPiecewise, InverseDistance,
// MovingLeastSquares) differ only in how their constructor builds the core operator; all geometric
// work happens there, once. Afterwards an object applies its frozen operator: `eval` returns the
// transferred values, calling it returns a Field that carries the transfer into expressions, and
// `apply_update` stores a transferred field on a target mesh. An object never changes; the
// operator is shared with every Field made from it.
//
// DistanceWeighting is an enumeration with data: a base class that cannot be instantiated and one
// final subclass per variant, reached as its attribute (DistanceWeighting.Constant,
// .InverseDistance with its exponent, .Gaussian). A weighting object is immutable; the
// moving-least-squares operator reads its kernel with `to_core`.
//
// Every object is made whole by its class's __new__ (__init__ does nothing), so no call sequence
// can leave one allocated without its value.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "fields/field_expr.h"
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

// What every transfer operator object holds, set by its constructor.
struct PyTransferOperator {
  fields::SharedTransferOperator op;
  pybind11::object src_mesh;  // the UMesh that `eval` and calls evaluate their expression on
  double def_val = 0.0;       // for target elements that receive nothing, in `eval` and calls
};
struct PyConservativeP0 : PyTransferOperator {};
struct PyConstantPiecewise : PyTransferOperator {};
struct PyInverseDistance : PyTransferOperator {};
struct PyMovingLeastSquares : PyTransferOperator {};

}  // namespace velkran::python
