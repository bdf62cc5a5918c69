// The right-hand side of a field assignment, converted before any mesh is touched, and the
// shaping operations that lay one array out over the blocks of a dimension.
//
//   extract_field_value(obj)            -> FieldValue: an expression, one array, or arrays by type
//   etypes_at_dim(mesh, dim)            -> the types with a block of that dimension, in type order
//   split_element_array(mesh, dim, v)   -> v's rows handed to those blocks consecutively
//   broadcast_fill(v, n)                -> n copies of v along a new leading axis
//   trailing(shape)                     -> the axes after the element axis
//
// Every array is a private copy: a stored field never shares memory with a caller's array.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "fields/field_expr.h"
#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/ndarray.h"
#include "mesh/umesh.h"

namespace velkran::python {

struct FieldValue {
  // A Field object (its expression copied) or a str (the mesh field of that name); evaluated by
  // the assignment.
  struct Expr {
    fields::FieldExpr expr;
  };
  // A float64 array of any rank; a number is one without axes.
  struct Array {
    mesh::ArrayF64 values;
  };
  // One array per element type, from a dict keyed by type names; never empty.
  struct PerBlock {
    mesh::ArraysByType arrays;
  };
  std::variant<Expr, Array, PerBlock> kind;
};

// The first kind that accepts `obj`: a Field, a str, a number (anything the float conversion
// takes), a float64 NumPy array, a dict (or subclass) of type name to float64 NumPy array.
// Otherwise TypeError "expected a Field expression, a float, a numpy array or a dict
// {"ETYPE": array}". A dict key that is not a str, or a value that is not a float64 array, is
// the argument TypeError naming `value`; a key that is not an accepted type name is ValueError
// "Unsupported element type: <key>"; an empty dict is ValueError "empty per-block field dict".
FieldValue extract_field_value(pybind11::handle obj);

std::vector<mesh::ElementType> etypes_at_dim(const mesh::UMeshBase& mesh, mesh::Dimension dim);

// `values` has at least one axis and one row per element of dimension `dim` (the caller checks).
mesh::ArraysByType split_element_array(const mesh::UMeshBase& mesh, mesh::Dimension dim,
                                       const mesh::ArrayF64& values);

// The component shape of an array laid out one row per element: every axis after the first
// (none for an array without axes).
mesh::Shape trailing(const mesh::Shape& s);

// Shape (n, then every axis of `value`), each row equal to `value`. ValueError "cannot broadcast
// the provided array" when that many values could never be held in memory.
mesh::ArrayF64 broadcast_fill(const mesh::ArrayF64& value, std::uint64_t n);

}  // namespace velkran::python
