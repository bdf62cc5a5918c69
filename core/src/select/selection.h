// Selection: the immutable expression tree that says which elements of a mesh to take. Leaves
// filter by element type, dimension or id, by named group, by comparing two field expressions, by
// node position or node id, and by centroid position; inner nodes combine two selections (and,
// or, xor, difference) or negate one.
//
// Every kind is a record with a nested variant of its cases (`NodeSelection::BBox`, ...). The
// alternatives of `Selection` are listed in their fixed order. The field `operator` of a
// `BinarayExpr` is a C++ keyword and is called `op` here.
//
// Sharing: the operands of `BinarayExpr` and `NotExpr` and the two expressions of a
// `FieldSelection` are shared, reference-counted pointers (atomic counts) to finished nodes;
// every other payload is owned by its node. Copying a node therefore copies its own payload
// (type and dimension lists, the id map, the group name, the node ids, the numbers) and shares
// its operands. Trees never change once built, so one sub-tree
// may have many parents and be read by several threads at once. Releasing a node never recurses
// through a long chain of operands.
//
// Evaluation (`Selection::select`, in evaluator.cpp) narrows a candidate set. The target
// dimension reaches only the field comparisons. The dispatch over the alternatives (evaluator and
// `evaluation_cost`) lists every one without a fallback, so a new alternative without its case
// does not compile.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fields/field_expr.h"
#include "mesh/element_type.h"
#include "mesh/umesh.h"
#include "select/element_ids_set.h"

namespace velkran::select {

class Selection;
using SelectionPtr = std::shared_ptr<const Selection>;

struct ElementSelection {
  // Every candidate.
  struct All {};
  // The candidates of the listed types (kept in their order, repeats included).
  struct Types {
    std::vector<mesh::ElementType> types;
  };
  // The listed candidates.
  struct InIds {
    mesh::ElementIds ids;
  };
  // The candidates whose element type has a listed dimension.
  struct Dimensions {
    std::vector<mesh::Dimension> dimensions;
  };
  std::variant<All, Types, InIds, Dimensions> kind;
};

struct GroupSelection {
  // The elements of the named group.
  struct IncludeGroup {
    std::string name;
  };
  // The elements outside the named group.
  struct ExcludeGroup {
    std::string name;
  };
  std::variant<IncludeGroup, ExcludeGroup> kind;
};

// Per-element comparison of two field expressions, left operand first: an element is taken when
// every one of its values stands in the relation to the right operand's value at the same
// position (IEEE comparisons: a NaN fails all but Neq, so for several components Neq is not the
// complement of Eq).
struct FieldSelection {
  struct Operands {
    fields::SharedExpr left;
    fields::SharedExpr right;
  };
  struct Gt : Operands {};   // left > right
  struct Geq : Operands {};  // left >= right
  struct Lt : Operands {};   // left < right
  struct Leq : Operands {};  // left <= right
  struct Eq : Operands {};   // left == right
  struct Neq : Operands {};  // left != right
  std::variant<Gt, Geq, Lt, Leq, Eq, Neq> kind;
};

// Tests of each element's centroid against a region.
struct CentroidSelection {
  struct BBox {
    std::array<double, 3> min;
    std::array<double, 3> max;
  };
  struct Rect {
    std::array<double, 2> min;
    std::array<double, 2> max;
  };
  struct Sphere {
    std::array<double, 3> center;
    double r;
  };
  struct Circle {
    std::array<double, 2> center;
    double r;
  };
  std::variant<BBox, Rect, Sphere, Circle> kind;
};

// Tests of each element's nodes: with `all` every node must pass, without it one node suffices.
struct NodeSelection {
  struct BBox {
    bool all;
    std::array<double, 3> min;
    std::array<double, 3> max;
  };
  struct Rect {
    bool all;
    std::array<double, 2> min;
    std::array<double, 2> max;
  };
  struct Sphere {
    bool all;
    std::array<double, 3> center;
    double r;
  };
  struct Circle {
    bool all;
    std::array<double, 2> center;
    double r;
  };
  // Node numbers, in the order given, repeats included.
  struct Ids {
    bool all;
    std::vector<std::uint64_t> ids;
  };
  std::variant<BBox, Rect, Sphere, Circle, Ids> kind;
};

enum class SelectionOp : std::uint8_t {
  And,   // taken by both operands
  Or,    // taken by either
  Xor,   // taken by exactly one
  Diff,  // taken by the left operand and not by the right one
};

struct BinarayExpr {
  SelectionOp op;
  SelectionPtr left;
  SelectionPtr right;
};

// The candidates that the operand, evaluated on every element of the mesh, does not take.
struct NotExpr {
  SelectionPtr operand;
};

class Selection {
 public:
  using Node = std::variant<ElementSelection, GroupSelection, FieldSelection, CentroidSelection, NodeSelection,
                            BinarayExpr, NotExpr>;

  template <class Kind>
    requires std::is_constructible_v<Node, Kind&&>
  Selection(Kind&& kind) : node(std::forward<Kind>(kind)) {}  // NOLINT: every kind is a selection
  Selection(const Selection&) = default;
  Selection(Selection&&) noexcept = default;
  Selection& operator=(const Selection&) = default;
  Selection& operator=(Selection&&) noexcept = default;
  ~Selection();

  // The candidates (taken over) that this selection keeps, evaluated on the mesh. The target
  // dimension only matters to leaves that evaluate field expressions. Never adds an element that
  // was not a candidate; stops as the filters it reaches do.
  ElementIdsSet select(const mesh::UMeshView& mesh, ElementIdsSet candidates, std::optional<mesh::Dimension> dim) const;

  Node node;
};

// A finished node, ready to be shared as an operand.
SelectionPtr share(Selection s);

// The rank that orders the two operands of an And: set filters 0, field comparisons and geometric
// filters 1, inner nodes 2. Read from the root node alone.
int evaluation_cost(const Selection& s);

}  // namespace velkran::select
