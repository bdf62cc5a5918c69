#include "select/field_filter.h"

#include "fields/dim_inference.h"
#include "fields/evaluate.h"
#include "fields/map_zip_where.h"
#include "select/overloaded.h"

namespace velkran::select::field {

namespace {

// Calls f with the value predicate of the comparison.
template <class F>
auto with_predicate(const FieldSelection& selection, F&& f) {
  using S = FieldSelection;
  return std::visit(Overloaded{
                        [&](const S::Gt&) { return f([](double a, double b) { return a > b; }); },
                        [&](const S::Geq&) { return f([](double a, double b) { return a >= b; }); },
                        [&](const S::Lt&) { return f([](double a, double b) { return a < b; }); },
                        [&](const S::Leq&) { return f([](double a, double b) { return a <= b; }); },
                        [&](const S::Eq&) { return f([](double a, double b) { return a == b; }); },
                        [&](const S::Neq&) { return f([](double a, double b) { return a != b; }); },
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
  const mesh::FieldBase left = fields::evaluate(*operands.left, mesh, target);
  const mesh::FieldBase right = fields::evaluate(*operands.right, mesh, target);
  const auto compared = fields::compared_arrays(left, right);
  // Only the candidates are compared: the same elements survive as when every element is compared
  // and the candidates are intersected with the passing ones, without listing those.
  return with_predicate(selection, [&](const auto& pred) {
    return candidates.filter([&](mesh::ElementType t, const IndexSet& set) {
      const auto it = compared.find(t);
      if (it == compared.end()) return IndexSet();
      const fields::ComparedArrays& c = it->second;
      return set.filter([&](std::uint64_t i) { return i < c.size() && c.passes(i, pred); });
    });
  });
}

}  // namespace velkran::select::field
