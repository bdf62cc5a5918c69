#include "select/selection.h"

#include "select/overloaded.h"

namespace velkran::select {

namespace {

// The operands that destructors on this thread have handed over for release: set while the
// outermost one drains them, so that a chain of a million Nots or Ors is released by a loop
// instead of a million nested destructor calls.
thread_local std::vector<SelectionPtr>* pending_release = nullptr;

}  // namespace

Selection::~Selection() {
  std::vector<SelectionPtr> local;
  std::vector<SelectionPtr>& out = pending_release != nullptr ? *pending_release : local;
  if (auto* b = std::get_if<BinarayExpr>(&node)) {
    if (b->left) out.push_back(std::move(b->left));
    if (b->right) out.push_back(std::move(b->right));
  } else if (auto* n = std::get_if<NotExpr>(&node)) {
    if (n->operand) out.push_back(std::move(n->operand));
  }
  if (pending_release != nullptr) return;
  pending_release = &local;
  while (!local.empty()) {
    SelectionPtr p = std::move(local.back());
    local.pop_back();
    p.reset();  // when this was the last reference, its destructor pushes its operands onto `local`
  }
  pending_release = nullptr;
}

SelectionPtr share(Selection s) { return std::make_shared<const Selection>(std::move(s)); }

int evaluation_cost(const Selection& s) {
  return std::visit(Overloaded{
                        [](const ElementSelection&) { return 0; },
                        [](const GroupSelection&) { return 0; },
                        [](const FieldSelection&) { return 1; },
                        [](const CentroidSelection&) { return 1; },
                        [](const NodeSelection&) { return 1; },
                        [](const BinarayExpr&) { return 2; },
                        [](const NotExpr&) { return 2; },
                    },
                    s.node);
}

}  // namespace velkran::select
