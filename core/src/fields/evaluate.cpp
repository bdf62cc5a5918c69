#include "fields/evaluate.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "fields/arithmetic.h"
#include "fields/dim_inference.h"
#include "fields/matmul.h"
#include "fields/unary.h"
#include "tools/centroids.h"
#include "tools/measure.h"
#include "tools/normals.h"
#include "tools/transfer/operator.h"

namespace velkran::fields {

namespace {

using mesh::FieldBase;

// An `Index` node without components stops before its operand is evaluated, so the walk treats
// it as a leaf.
bool is_leaf(const FieldExpr& node) {
  const auto* index = node.get_if<FieldExpr::Index>();
  return index != nullptr && index->components.empty();
}

// The distinct nodes of a tree in the order the evaluation needs them: every node after its
// children, a left subtree before the right one, each shared node at its first use. `uses`
// counts the parents' references, so a value is released (or handed over) after its last use.
struct Schedule {
  std::vector<const FieldExpr*> order;
  std::unordered_map<const FieldExpr*, std::size_t> uses;
};

Schedule schedule(const FieldExpr& root) {
  Schedule s;
  s.uses[&root] = 1;
  std::unordered_set<const FieldExpr*> expanded;
  std::vector<std::pair<const FieldExpr*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    auto& [node, children_done] = stack.back();
    if (children_done) {
      s.order.push_back(node);
      stack.pop_back();
      continue;
    }
    // A node met again is finished already: the trees are acyclic, so an unfinished node on
    // the stack is an ancestor and cannot be reached a second time.
    if (!expanded.insert(node).second) {
      stack.pop_back();
      continue;
    }
    children_done = true;
    if (is_leaf(*node)) continue;
    const FieldExpr* current = node;
    std::vector<const FieldExpr*> children;
    current->for_each_child([&](const FieldExpr& child) { children.push_back(&child); });
    for (const FieldExpr* child : children) ++s.uses[child];
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, false);
  }
  return s;
}

// The value of a node: arrays, or element-wise operations checked but not computed yet. An
// arithmetic or unary node over pending operands stays pending, so that a chain such as a*b + c
// is computed in one pass where its value is needed (by another operation, or as the result).
using Value = std::variant<FieldBase, PendingField>;

FieldBase as_field(Value v) {
  if (auto* p = std::get_if<PendingField>(&v)) return computed(std::move(*p));
  return std::get<FieldBase>(std::move(v));
}

PendingField as_pending(Value v) {
  if (auto* f = std::get_if<FieldBase>(&v)) return pending(std::move(*f));
  return std::get<PendingField>(std::move(v));
}

class Evaluator {
 public:
  Evaluator(const mesh::UMeshView& mesh, mesh::Dimension dim) : mesh_(mesh), dim_(dim) {
    for (const auto& [t, b] : mesh.element_blocks) {
      if (mesh::dimension(t) == dim) target_types_.push_back(t);
    }
  }

  FieldBase run(const FieldExpr& root) {
    Schedule s = schedule(root);
    uses_ = std::move(s.uses);
    for (const FieldExpr* node : s.order) values_.emplace(node, evaluate_node(*node));
    return as_field(take(&root));
  }

 private:
  // The value of an evaluated child: handed over at its last use, shared before that (a shared
  // value is computed at its first use, and only once).
  Value take(const FieldExpr* child) {
    auto it = values_.find(child);
    if (child == nullptr || it == values_.end()) mesh::stop("a field expression node lacks an operand");
    if (--uses_.at(child) > 0) {
      if (auto* p = std::get_if<PendingField>(&it->second)) it->second = computed(std::move(*p));
      return std::get<FieldBase>(it->second);
    }
    Value value = std::move(it->second);
    values_.erase(it);
    return value;
  }

  Value evaluate_node(const FieldExpr& node) {
    using K = FieldExpr::Kind;
    switch (node.kind()) {
      case K::Array: return constant(node.get_if<FieldExpr::Array>()->values);
      case K::Field: return stored_field(node.get_if<FieldExpr::Field>()->name);
      case K::BinaryExpr: {
        const auto& b = *node.get_if<FieldExpr::BinaryExpr>();
        Value l = take(b.left.get());
        Value r = take(b.right.get());
        if (b.op == BinaryOp::MatMul) return FieldBase::from(map_matmul(as_field(std::move(l)), as_field(std::move(r))));
        return pending_binary(b.op, as_pending(std::move(l)), as_pending(std::move(r)));
      }
      case K::UnaryExpr: {
        const auto& u = *node.get_if<FieldExpr::UnaryExpr>();
        return pending_mapv(as_pending(take(u.expr.get())), u.op);
      }
      case K::Measure: return FieldBase::create(tools::measure::measure(mesh_, dim_));
      case K::Centroid: return FieldBase::create(tools::centroids::centroids(mesh_, dim_));
      case K::X: return FieldBase::create(tools::centroids::x_center(mesh_, dim_));
      case K::Y: return FieldBase::create(tools::centroids::y_center(mesh_, dim_));
      case K::Z: return FieldBase::create(tools::centroids::z_center(mesh_, dim_));
      case K::Index: return component(*node.get_if<FieldExpr::Index>());
      case K::Normal: return FieldBase::create(tools::normals::normals(mesh_, dim_));
      case K::Nx: return FieldBase::create(tools::normals::normal_component(mesh_, dim_, 0));
      case K::Ny: return FieldBase::create(tools::normals::normal_component(mesh_, dim_, 1));
      case K::Nz: return FieldBase::create(tools::normals::normal_component(mesh_, dim_, 2));
      case K::Transfer: {
        const auto& t = *node.get_if<FieldExpr::Transfer>();
        if (!t.op) mesh::stop("a transfer expression node lacks its operator");
        return FieldBase::from(t.op->apply(t.source_values.view(), t.nature, t.default_value));
      }
    }
    mesh::stop("unknown field expression node");
  }

  FieldBase constant(const mesh::ArrayF64& values) const {
    mesh::ArraysByType out;
    for (auto t : target_types_) out.emplace(t, values);
    return FieldBase::create(std::move(out));
  }

  FieldBase stored_field(const std::string& name) const {
    mesh::ArraysByType out;
    for (auto t : target_types_) {
      const auto& fields = mesh_.element_blocks.at(t).fields;
      const auto it = fields.find(name);
      if (it == fields.end()) {
        mesh::stop("field " + mesh::string_literal(name) + " is not stored on the " + std::string(mesh::name(t)) +
                   " block");
      }
      out.emplace(t, it->second);
    }
    return FieldBase::create(std::move(out));
  }

  // Component i along the last axis of every array, copied out.
  FieldBase component(const FieldExpr::Index& index) {
    if (index.components.empty()) mesh::stop("cannot select a component: the component list is empty");
    const std::size_t i = index.components.values()[0];
    FieldBase operand = as_field(take(index.expr.get()));
    mesh::ArraysByType out;
    for (const auto& [t, a] : operand.map) {
      if (a.ndim() == 0 || i >= a.shape().back()) {
        mesh::stop("component " + std::to_string(i) + " is out of range for values of shape " +
                   mesh::shape_text(a.shape()));
      }
      // Reversing the axes makes the last one first; reversing back restores the others.
      out.emplace(t, a.transposed().index_axis0(i).transposed().deep_copy());
    }
    return FieldBase::create(std::move(out));
  }

  const mesh::UMeshView& mesh_;
  mesh::Dimension dim_;
  std::vector<mesh::ElementType> target_types_;
  std::unordered_map<const FieldExpr*, std::size_t> uses_;
  std::unordered_map<const FieldExpr*, Value> values_;
};

}  // namespace

FieldBase evaluate(const FieldExpr& expr, const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim) {
  const mesh::Dimension target = dim ? *dim : infer_dim(mesh, expr);
  return Evaluator(mesh, target).run(expr);
}

}  // namespace velkran::fields
