// The evaluation of a selection tree: `Selection::select` narrows a candidate set node by node.
//
// Leaves are handed to their filters. And runs its cheaper operand first (the cost of the root
// node of each operand; on a tie the right one) and hands its survivors to the other as
// candidates. Or evaluates its operands concurrently on the pool, each on its own copy of the
// candidates, and unites the results once both have ended (a stop of the left one wins). Xor and
// Diff evaluate the left operand on a copy of the candidates, then the right one, and combine.
// Not evaluates its operand on every element of the mesh and removes the result from the
// candidates. Nothing short-circuits: an empty candidate set still runs every filter.
//
// Chains, as selections combined in a loop build them, are unrolled so that they cost neither
// stack nor threads in proportion to their length, with the results and the first stop of the
// nested evaluation: a chain of Ands becomes the sequence of its non-And operands, in exactly the
// order the nested evaluation takes them; a chain of Ors the list of its non-Or operands, which
// run as a balanced binary split on the pool (unions are associative and every operand sees the
// same candidates; the earliest stop in left-to-right order is reported); a left-nested chain of
// Xors and Diffs a walk from its innermost left operand outwards. Any other nesting recurses and
// stops beyond `kMaxNesting` levels.
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "mesh/parallel.h"
#include "select/centroid_filter.h"
#include "select/element_filter.h"
#include "select/field_filter.h"
#include "select/group_filter.h"
#include "select/node_filter.h"
#include "select/overloaded.h"
#include "select/selection.h"

namespace velkran::select {

namespace {

constexpr int kMaxNesting = 1000;

const Selection& operand(const SelectionPtr& p) {
  if (!p) mesh::stop("a selection operand is missing");
  return *p;
}

const BinarayExpr* as_op(const Selection& s, SelectionOp op) {
  const auto* b = std::get_if<BinarayExpr>(&s.node);
  return b != nullptr && b->op == op ? b : nullptr;
}

// left ∪ right, type by type; a type that only the right result holds joins, even empty.
void unite(ElementIdsSet& left, ElementIdsSet right) {
  for (auto& [t, s] : right.sets) {
    auto [it, inserted] = left.sets.try_emplace(t);
    if (inserted) {
      it->second = std::move(s);
    } else {
      it->second.unite(s);
    }
  }
}

// For every type of the right result: the indices in exactly one of the two, the type dropped
// when none is left. Types that only the left result holds stay as they are, empty ones too.
void symmetric_difference(ElementIdsSet& left, const ElementIdsSet& right) {
  for (const auto& [t, s] : right.sets) {
    const auto it = left.sets.find(t);
    IndexSet x = it == left.sets.end() ? IndexSet() : std::move(it->second);
    x.symmetric_difference(s);
    if (!x.empty()) {
      left.sets.insert_or_assign(t, std::move(x));
    } else if (it != left.sets.end()) {
      left.sets.erase(it);
    }
  }
}

class Evaluator {
 public:
  Evaluator(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim) : mesh_(mesh), dim_(dim) {}

  ElementIdsSet eval(const Selection& s, ElementIdsSet candidates, int depth) const {
    if (depth > kMaxNesting) {
      mesh::stop("selection nested too deeply: more than " + std::to_string(kMaxNesting) + " levels");
    }
    return std::visit(Overloaded{
                          [&](const ElementSelection& e) { return element::filter(e, std::move(candidates)); },
                          [&](const GroupSelection& g) { return group::filter(g, mesh_, candidates); },
                          [&](const FieldSelection& f) { return field::filter(f, mesh_, std::move(candidates), dim_); },
                          [&](const CentroidSelection& c) { return centroid::filter(c, mesh_, candidates); },
                          [&](const NodeSelection& n) { return node::filter(n, mesh_, candidates); },
                          [&](const BinarayExpr& b) { return binary(b, std::move(candidates), depth); },
                          [&](const NotExpr& n) { return negation(n, std::move(candidates), depth); },
                      },
                      s.node);
  }

 private:
  ElementIdsSet binary(const BinarayExpr& b, ElementIdsSet candidates, int depth) const {
    switch (b.op) {
      case SelectionOp::And:
        return conjunction(b, std::move(candidates), depth);
      case SelectionOp::Or:
        return disjunction(b, std::move(candidates), depth);
      case SelectionOp::Xor:
      case SelectionOp::Diff:
        return left_chain(b, std::move(candidates), depth);
    }
    mesh::stop("unknown selection operator " + std::to_string(static_cast<int>(b.op)));
  }

  // Xor and Diff run their left operand on a copy of the candidates, then the right one, and
  // combine into the left result. A left-nested chain of them is walked from its innermost left
  // operand outwards, which is the order of the nested evaluation.
  ElementIdsSet left_chain(const BinarayExpr& top, ElementIdsSet candidates, int depth) const {
    std::vector<const BinarayExpr*> chain{&top};
    const Selection* innermost = &operand(top.left);
    for (;;) {
      const auto* b = std::get_if<BinarayExpr>(&innermost->node);
      if (b == nullptr || (b->op != SelectionOp::Xor && b->op != SelectionOp::Diff)) break;
      chain.push_back(b);
      innermost = &operand(b->left);
    }
    ElementIdsSet result = eval(*innermost, candidates, depth + 1);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Selection& right = operand((*it)->right);
      const ElementIdsSet taken = std::next(it) == chain.rend() ? eval(right, std::move(candidates), depth + 1)
                                                                 : eval(right, candidates, depth + 1);
      if ((*it)->op == SelectionOp::Xor) {
        symmetric_difference(result, taken);
      } else {
        result.difference(taken);
      }
    }
    return result;
  }

  ElementIdsSet conjunction(const BinarayExpr& b, ElementIdsSet candidates, int depth) const {
    // Operands still to run, the next one at the back.
    std::vector<const Selection*> todo;
    const auto push = [&](const BinarayExpr& e) {
      const Selection& l = operand(e.left);
      const Selection& r = operand(e.right);
      const bool left_first = evaluation_cost(l) < evaluation_cost(r);
      todo.push_back(left_first ? &r : &l);
      todo.push_back(left_first ? &l : &r);
    };
    push(b);
    while (!todo.empty()) {
      const Selection& s = *todo.back();
      todo.pop_back();
      if (const auto* e = as_op(s, SelectionOp::And)) {
        push(*e);
      } else {
        candidates = eval(s, std::move(candidates), depth + 1);
      }
    }
    return candidates;
  }

  ElementIdsSet disjunction(const BinarayExpr& b, ElementIdsSet candidates, int depth) const {
    std::vector<const Selection*> operands;
    std::vector<const Selection*> stack{&operand(b.right), &operand(b.left)};
    while (!stack.empty()) {
      const Selection& s = *stack.back();
      stack.pop_back();
      if (const auto* e = as_op(s, SelectionOp::Or)) {
        stack.push_back(&operand(e->right));
        stack.push_back(&operand(e->left));
      } else {
        operands.push_back(&s);
      }
    }
    return unite_all(operands, std::move(candidates), depth);
  }

  ElementIdsSet unite_all(std::span<const Selection* const> operands, ElementIdsSet candidates, int depth) const {
    if (operands.size() == 1) return eval(*operands[0], std::move(candidates), depth + 1);
    const std::size_t half = operands.size() / 2;
    ElementIdsSet left = candidates;
    ElementIdsSet right;
    mesh::parallel_invoke([&] { left = unite_all(operands.first(half), std::move(left), depth); },
                          [&] { right = unite_all(operands.subspan(half), std::move(candidates), depth); });
    unite(left, std::move(right));
    return left;
  }

  ElementIdsSet negation(const NotExpr& n, ElementIdsSet candidates, int depth) const {
    const ElementIdsSet taken = eval(operand(n.operand), ElementIdsSet::all_elements(mesh_), depth + 1);
    candidates.difference(taken);
    return candidates;
  }

  const mesh::UMeshView& mesh_;
  // The target dimension, for leaves that evaluate field expressions.
  std::optional<mesh::Dimension> dim_;
};

}  // namespace

ElementIdsSet Selection::select(const mesh::UMeshView& mesh, ElementIdsSet candidates,
                                std::optional<mesh::Dimension> dim) const {
  return Evaluator(mesh, dim).eval(*this, std::move(candidates), 0);
}

}  // namespace velkran::select
