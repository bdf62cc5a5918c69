// FieldExpr: the symbolic expression over per-element fields. Leaves are constants, names of
// mesh fields, geometric quantities of the elements and pending transfers of values from another
// mesh; inner nodes apply a two-operand operation, a function of one value or a component
// selection. Evaluation lives in `evaluate.h`, dimension inference in `dim_inference.h`.
//
// A node never changes after construction. Children (and a transfer's operator) are shared
// through reference-counted pointers with atomic counts, so combining two expressions builds one
// node and copies no subtree, and trees or subtrees may be read from several threads at once.
// Copying a node copies its own payload only: a constant's values, a name, a component list, a
// transfer's source values; children and the operator are shared.
//
// Nothing is checked at construction: shapes, names, element types and dimensions matter only
// when a tree is evaluated. Destruction walks the tree with an explicit stack, so arbitrarily
// deep trees (a sum built in a loop) never exhaust the call stack.
//
// The variants, in their fixed order (`Kind` numbers them):
//   Array(values) | Field(name) | BinaryExpr{op, left, right} | UnaryExpr{op, expr} | Measure |
//   Centroid | X | Y | Z | Index(expr, components) | Normal | Nx | Ny | Nz |
//   Transfer{source_values, op, tgt_dim, default_value, nature}
// (`op` stands for the field named "operator" and `default_value` for "default", both C++
// keywords.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "fields/field_ops.h"
#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/ndarray.h"
#include "tools/transfer/transfer.h"

namespace velkran::tools::transfer {
struct TransferOperator;
}

namespace velkran::fields {

class FieldExpr;
using SharedExpr = std::shared_ptr<const FieldExpr>;
using SharedTransferOperator = std::shared_ptr<const tools::transfer::TransferOperator>;

// The component indices of an `Index` node; up to two are held without an allocation.
class ComponentList {
 public:
  ComponentList() = default;
  ComponentList(std::initializer_list<std::size_t> values) : ComponentList(std::span(values.begin(), values.size())) {}
  explicit ComponentList(std::span<const std::size_t> values);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::size_t> values() const {
    return {size_ <= kInline ? inline_.data() : spill_.data(), size_};
  }
  bool operator==(const ComponentList& other) const;

 private:
  static constexpr std::size_t kInline = 2;
  std::array<std::size_t, kInline> inline_{};
  std::vector<std::size_t> spill_;
  std::size_t size_ = 0;
};

class FieldExpr {
 public:
  struct Array {
    mesh::ArrayF64 values;  // any number of axes; the same value for every element type
  };
  struct Field {
    std::string name;  // a field stored on the mesh's blocks
  };
  struct BinaryExpr {
    BinaryOp op;
    SharedExpr left;
    SharedExpr right;
  };
  struct UnaryExpr {
    UnaryOp op;
    SharedExpr expr;
  };
  struct Measure {};
  struct Centroid {};
  struct X {};  // mean x of the element's nodes
  struct Y {};
  struct Z {};
  struct Index {
    SharedExpr expr;
    ComponentList components;  // only the first is read
  };
  struct Normal {};
  struct Nx {};
  struct Ny {};
  struct Nz {};
  struct Transfer {
    mesh::FieldBase source_values;  // per source element type, axis 0 the source elements
    SharedTransferOperator op;
    mesh::Dimension tgt_dim;  // the operator's target dimension (for dimension inference)
    double default_value;     // for target elements that receive nothing
    tools::transfer::FieldNature nature;
  };

  using Node = std::variant<Array, Field, BinaryExpr, UnaryExpr, Measure, Centroid, X, Y, Z, Index, Normal, Nx, Ny,
                            Nz, Transfer>;
  enum class Kind : std::uint8_t {
    Array, Field, BinaryExpr, UnaryExpr, Measure, Centroid, X, Y, Z, Index, Normal, Nx, Ny, Nz, Transfer
  };

  explicit FieldExpr(Node node) : node_(std::move(node)) {}
  // A copy of this node's payload; children and the transfer operator are shared.
  FieldExpr(const FieldExpr& other);
  FieldExpr(FieldExpr&& other) noexcept = default;
  FieldExpr& operator=(const FieldExpr& other);
  FieldExpr& operator=(FieldExpr&& other) noexcept;
  ~FieldExpr();

  FieldExpr clone() const { return *this; }

  // --- construction ------------------------------------------------------------------------------
  static FieldExpr array(mesh::ArrayF64 values) { return FieldExpr(Array{std::move(values)}); }
  static FieldExpr scalar(double value) { return array(mesh::ArrayF64::scalar(value)); }
  static FieldExpr field(std::string name) { return FieldExpr(Field{std::move(name)}); }
  static FieldExpr binary(BinaryOp op, FieldExpr left, FieldExpr right);
  static FieldExpr binary(BinaryOp op, SharedExpr left, SharedExpr right);
  static FieldExpr unary(UnaryOp op, FieldExpr expr);
  static FieldExpr unary(UnaryOp op, SharedExpr expr);
  static FieldExpr index(FieldExpr expr, ComponentList components);
  static FieldExpr index(SharedExpr expr, ComponentList components);
  static FieldExpr transfer(mesh::FieldBase source_values, SharedTransferOperator op, mesh::Dimension tgt_dim,
                            double default_value, tools::transfer::FieldNature nature);
  static FieldExpr measure() { return FieldExpr(Measure{}); }
  static FieldExpr centroid() { return FieldExpr(Centroid{}); }
  static FieldExpr x() { return FieldExpr(X{}); }
  static FieldExpr y() { return FieldExpr(Y{}); }
  static FieldExpr z() { return FieldExpr(Z{}); }
  static FieldExpr normal() { return FieldExpr(Normal{}); }
  static FieldExpr nx() { return FieldExpr(Nx{}); }
  static FieldExpr ny() { return FieldExpr(Ny{}); }
  static FieldExpr nz() { return FieldExpr(Nz{}); }

  // self OP rhs, each operand moved into a new shared node; `self` stays on the left.
  static FieldExpr add(FieldExpr self, FieldExpr rhs) { return binary(BinaryOp::Add, std::move(self), std::move(rhs)); }
  static FieldExpr sub(FieldExpr self, FieldExpr rhs) { return binary(BinaryOp::Sub, std::move(self), std::move(rhs)); }
  static FieldExpr mul(FieldExpr self, FieldExpr rhs) { return binary(BinaryOp::Mul, std::move(self), std::move(rhs)); }
  static FieldExpr div(FieldExpr self, FieldExpr rhs) { return binary(BinaryOp::Div, std::move(self), std::move(rhs)); }
  static FieldExpr matmul(FieldExpr self, FieldExpr rhs) {
    return binary(BinaryOp::MatMul, std::move(self), std::move(rhs));
  }

  // --- reading -----------------------------------------------------------------------------------
  const Node& node() const { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&node_);
  }
  // Calls f(child) for each shared child in evaluation order (left before right); none for a leaf.
  template <class F>
  void for_each_child(F&& f) const;

 private:
  Node node_;
};

// "Array", "Field", "BinaryExpr", ..., "Transfer".
std::string_view name(FieldExpr::Kind kind);

// A node in shared storage, as children are held. Shared nodes are made here (or with
// std::make_shared<FieldExpr>), never as `const` objects: the destructor takes the children of
// a node it releases last, which would be undefined on an object created const.
inline SharedExpr share(FieldExpr expr) { return std::make_shared<FieldExpr>(std::move(expr)); }

template <class F>
void FieldExpr::for_each_child(F&& f) const {
  if (const auto* b = get_if<BinaryExpr>()) {
    if (b->left) f(*b->left);
    if (b->right) f(*b->right);
  } else if (const auto* u = get_if<UnaryExpr>()) {
    if (u->expr) f(*u->expr);
  } else if (const auto* i = get_if<Index>()) {
    if (i->expr) f(*i->expr);
  }
}

}  // namespace velkran::fields
