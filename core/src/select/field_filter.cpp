#include "select/field_filter.h"

#include "fields/dim_inference.h"
#include "fields/evaluate.h"
#include "fields/map_zip_where.h"
#include "select/overloaded.h"

namespace velkran::select::field {

namespace {

// Calls f with the value predicate of the comparison, written for any operand type so that it
// also compares pairs of values at once (map_zip_where.h).
template <class F>
auto with_predicate(const FieldSelection& selection, F&& f) {
  using S = FieldSelection;
  return std::visit(Overloaded{
                        [&](const S::Gt&) { return f([](auto a, auto b) { return a > b; }); },
                        [&](const S::Geq&) { return f([](auto a, auto b) { return a >= b; }); },
                        [&](const S::Lt&) { return f([](auto a, auto b) { return a < b; }); },
                        [&](const S::Leq&) { return f([](auto a, auto b) { return a <= b; }); },
                        [&](const S::Eq&) { return f([](auto a, auto b) { return a == b; }); },
                        [&](const S::Neq&) { return f([](auto a, auto b) { return a != b; }); },
                    },
                    selection.kind);
}

}  // namespace

ElementIdsSet filter(const FieldSelection& selection, const mesh::UMeshView& mesh, ElementIdsSet candidates,
                     std::optional<mesh::Dimension> dim) {
  const auto& operands =
      std::visit([](const FieldSelection::Operands& o) -> const FieldSelection::Operands& { return o; }, selection.kind);
  if (!operands.left || !operands.right) mesh::stop("a field comparison operand is missing");
  const fields::FieldExpr* both[] = {operands.left.get(), operands.right.get()};
  const mesh::Dimension target = dim ? *dim : fields::infer_dim(mesh, both);
  ElementIdsSet passed;
  {
    // The evaluated operands go before the candidates are narrowed: computed ones are large.
    const mesh::FieldBase left = fields::evaluate(*operands.left, mesh, target);
    const mesh::FieldBase right = fields::evaluate(*operands.right, mesh, target);
    const auto compared = fields::compared_arrays(left, right);
    with_predicate(selection, [&](const auto& pred) {
      for (const auto& [t, c] : compared) {
        auto words = c.passing_words(pred);
        if (c.has_element_axis()) {
          passed.sets.emplace(t, IndexSet::from_words(std::move(words)));
          continue;
        }
        // Both sides hold one value for the whole block (a constant, or a field stored as one):
        // the comparison holds for every element of the block or for none.
        const auto* block = mesh.block(t);
        const bool holds = (words.front() & 1u) != 0;
        passed.sets.emplace(t, holds && block ? IndexSet::range(block->len()) : IndexSet());
      }
      return 0;
    });
  }
  candidates.intersection(passed);
  return candidates;
}

}  // namespace velkran::select::field
