#include "field_ref_rewrite.h"

#include <algorithm>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "element_ids.h"
#include "field_names.h"
#include "field_value.h"
#include "fields/field_references.h"
#include "fields/mesh_eval.h"
#include "mesh/gather_rows.h"
#include "mesh/stop.h"
#include "pyumesh.h"
#include "select.h"
#include "select/field_references.h"
#include "select/select_ids.h"
#include "support/args.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

using mesh::ArrayF64;
using mesh::ElementType;
using mesh::Shape;

// The blocks that carry the field and hold a selected element, each with its selected indices in
// the order the selector gives them.
using Targets = std::map<ElementType, std::vector<std::uint64_t>>;

// Where the written rows come from: one value for every selected row, or per target block one
// row per selected index, in the order of that block's indices.
struct RowSource {
  struct Uniform {
    ArrayF64 values;
  };
  struct PerBlock {
    std::vector<std::pair<ElementType, ArrayF64>> rows;
  };
  std::variant<Uniform, PerBlock> kind;
};

std::string type_name(ElementType t) { return std::string(mesh::name(t)); }

[[noreturn]] void degenerate() {
  raise_with_text(PyExc_ValueError, "cannot partially rewrite a degenerate 0-dimensional field");
}

// The selected indices per type: a dict of ids as given; a selection evaluated at the field's
// dimension, once every field its comparisons name is known there.
mesh::ElementIds selected_ids(const PyUMesh::Write& write, Selector selector, mesh::Dimension dim) {
  if (auto* ids = std::get_if<mesh::ElementIds>(&selector)) return std::move(*ids);
  const auto& selection = *std::get<select::SelectionPtr>(selector);
  select::require_fields_at(write.mesh(), selection, dim);
  return select::select_ids(write.checked(Reads::Fields), selection, dim);
}

// Every index is below its block's element count and the stored array's row count, and every
// target array has an element axis: nothing below can write outside a row.
Targets target_blocks(const mesh::UMeshBase& m, const FieldInstance& field, mesh::ElementIds ids) {
  Targets out;
  for (const auto& [t, a] : field.arrays) {
    auto listed = ids.ids.find(t);
    if (listed == ids.ids.end() || listed->second.empty()) continue;
    out.emplace(t, std::move(listed->second));
  }
  if (out.empty()) raise_with_text(PyExc_ValueError, "the selection does not intersect any element carrying this field");
  for (const auto& [t, list] : out) {
    const ArrayF64& a = field.arrays.at(t);
    if (a.ndim() == 0) degenerate();
    mesh::check_element_rows(t, a, list, m.block(t)->len());
  }
  return out;
}

// The expression over the whole mesh at the field's dimension, kept at the selected rows.
RowSource expr_rows(const PyUMesh::Write& write, const FieldInstance& field, const Targets& targets,
                    fields::FieldExpr expr) {
  fields::require_fields_at(write.mesh(), expr, field.dim);
  const auto values = fields::eval_field(write.checked(Reads::Fields), field.dim, std::move(expr));
  RowSource::PerBlock out;
  for (const auto& [t, list] : targets) {
    const auto found = values.map.find(t);
    if (found == values.map.end()) {
      raise_with_text(PyExc_ValueError, "expression did not produce values for block '" + type_name(t) + "'");
    }
    out.rows.emplace_back(t, mesh::gather_element_rows(t, found->second, list));
  }
  return {std::move(out)};
}

// One component (or one value) for every row, or the rows themselves when a single block is hit.
RowSource array_rows(const Shape& component, const Targets& targets, ArrayF64 v) {
  const Shape& s = v.shape();
  if (s.empty() || s == component) return {RowSource::Uniform{std::move(v)}};
  if (targets.size() == 1 && s.size() == component.size() + 1 && s[0] == count_ids(targets) &&
      trailing(s) == component) {
    return {RowSource::PerBlock{{{targets.begin()->first, std::move(v)}}}};
  }
  const auto cs = mesh::shape_text(component);
  raise_with_text(PyExc_ValueError, "array of shape " + mesh::shape_text(s) + " cannot be written onto components of shape " +
                                        cs + "; provide a dict {\"ETYPE\": array} of shape (n_selected, " + cs +
                                        ") for multi-block selections");
}

// One entry per target block, each with one row per selected index.
RowSource dict_rows(const Targets& targets, mesh::ArraysByType arrays) {
  for (const auto& [t, a] : arrays) {
    const auto target = targets.find(t);
    if (target == targets.end()) {
      raise_with_text(PyExc_ValueError, "block '" + type_name(t) + "' does not intersect the selection");
    }
    const std::string expected = std::to_string(target->second.size());
    if (a.ndim() == 0) {
      raise_with_text(PyExc_ValueError,
                      "block '" + type_name(t) + "' expects " + expected + " selected values, got an array without axes");
    }
    if (a.shape()[0] != target->second.size()) {
      raise_with_text(PyExc_ValueError, "block '" + type_name(t) + "' expects " + expected + " selected values, got " +
                                            std::to_string(a.shape()[0]));
    }
  }
  for (const auto& [t, list] : targets) {
    if (!arrays.contains(t)) {
      raise_with_text(PyExc_ValueError, "block '" + type_name(t) + "' is selected but the dict gives it no values");
    }
  }
  return {RowSource::PerBlock{block_rows(std::move(arrays), targets)}};
}

// A source row fills a whole row of its block: a uniform value without axes repeats over every
// component; any other row must have exactly the block's component shape, so that a shorter row
// is never copied into part of a longer one.
void check_row_shape(ElementType t, const ArrayF64& block, const Shape& row, bool uniform) {
  const Shape component = trailing(block.shape());
  if ((uniform && row.empty()) || row == component) return;
  raise_with_text(PyExc_ValueError, "values of shape " + mesh::shape_text(row) + " cannot be written into the rows of block '" +
                                        type_name(t) + "', whose components have shape " + mesh::shape_text(component));
}

// A copy of the block's array with the selected rows replaced: every one by `source` (a single
// value or one row), or the k-th index by row k of `source` (`per_row`). A repeated index is
// written at each occurrence, so the last one wins. Shapes are checked by the caller.
ArrayF64 rewritten(const ArrayF64& block, const std::vector<std::uint64_t>& ids, const ArrayF64& source,
                   bool per_row) {
  ArrayF64 out = block.deep_copy();
  const auto values = out.values_mut();
  const std::size_t width = mesh::shape_size(trailing(block.shape()));
  const ArrayF64 from = source.to_standard();
  const auto src = from.values();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const auto dst = values.subspan(static_cast<std::size_t>(ids[k]) * width, width);
    if (per_row) {
      const auto row = src.subspan(k * width, width);
      std::copy(row.begin(), row.end(), dst.begin());
    } else if (src.size() == width) {
      std::copy(src.begin(), src.end(), dst.begin());
    } else {
      std::fill(dst.begin(), dst.end(), src[0]);
    }
  }
  return out;
}

PyUMesh& umesh_of(const PyFieldRef& ref) { return ref.mesh.cast<PyUMesh&>(); }

}  // namespace

void field_ref_setitem(const PyFieldRef& self, py::handle sel, py::handle value) {
  Selector selector = extract_selector(sel);
  FieldValue converted = extract_field_value(value);
  auto write = umesh_of(self).write(OnConflict::Fatal);
  const auto& m = write.mesh();
  const auto field = resolve_field(m, self.name);
  const ArrayF64& first = field.arrays.begin()->second;
  if (first.ndim() == 0) degenerate();
  const Shape component = trailing(first.shape());

  const Targets targets = target_blocks(m, field, selected_ids(write, std::move(selector), field.dim));
  RowSource source = std::visit(
      [&](auto& v) -> RowSource {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FieldValue::Expr>) {
          return expr_rows(write, field, targets, std::move(v.expr));
        } else if constexpr (std::is_same_v<V, FieldValue::Array>) {
          return array_rows(component, targets, std::move(v.values));
        } else {
          return dict_rows(targets, std::move(v.arrays));
        }
      },
      converted.kind);

  // Every check comes before the first row is written.
  auto* uniform = std::get_if<RowSource::Uniform>(&source.kind);
  std::map<ElementType, const ArrayF64*> rows_of;
  if (!uniform) {
    for (const auto& [t, rows] : std::get<RowSource::PerBlock>(source.kind).rows) rows_of.emplace(t, &rows);
  }
  for (const auto& [t, list] : targets) {
    const ArrayF64& block = field.arrays.at(t);
    if (uniform) {
      check_row_shape(t, block, uniform->values.shape(), true);
    } else {
      check_row_shape(t, block, trailing(rows_of.at(t)->shape()), false);
    }
  }

  mesh::ArraysByType stored;
  for (const auto& [t, a] : field.arrays) {
    const auto target = targets.find(t);
    if (target == targets.end()) {
      stored.emplace(t, a);  // unchanged: stored again as it is, never written
    } else if (uniform) {
      stored.emplace(t, rewritten(a, target->second, uniform->values, false));
    } else {
      stored.emplace(t, rewritten(a, target->second, *rows_of.at(t), true));
    }
  }
  (void)write.mesh().update_field(self.name, mesh::FieldBase::create(std::move(stored)));
}

}  // namespace velkran::python
