#include "fields/selected_statistics.h"

#include <limits>
#include <span>
#include <string>
#include <vector>

#include "fields/evaluate.h"
#include "fields/field_references.h"
#include "mesh/gather_rows.h"
#include "tools/measure.h"

namespace velkran::fields {

namespace {

using mesh::ArrayF64;
using mesh::ElementType;
using Ids = std::span<const std::uint64_t>;

// Steps 1 and 2: the topological dimension, once the selection holds a type and the expression's
// fields are stored there.
mesh::Dimension checked_dimension(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::ElementIds& ids) {
  if (ids.ids.empty()) throw StatisticsError("the selection is empty");
  const auto d = mesh.topological_dimension();
  // A selection names only types that have blocks; other ids may not.
  if (!d) mesh::stop("the chosen element types have no block in the mesh");
  require_fields_at(mesh, expr, *d);
  return *d;
}

// The values of the chosen elements `ids` of one evaluated block type, in the order listed.
// Constant values stand for every element; any other values need one row per element of the
// block, which is checked before a row is read: a transfer evaluated here may carry rows laid out
// for another mesh.
ArrayF64 chosen_rows(const ArrayF64& values, Ids ids, ElementType t, std::size_t block_len, bool constant) {
  if (constant) {
    // Every row is the constant: one row of it, gathered once per chosen element.
    mesh::Shape one = values.shape();
    one.insert(one.begin(), 1);
    const std::vector<std::uint64_t> first(ids.size(), 0);
    return mesh::gather_element_rows(t, values.reshaped(std::move(one)), first);
  }
  if (values.ndim() == 0 || values.dim(0) != block_len) {
    throw StatisticsError("the values of the expression on the " + std::string(mesh::name(t)) + " block have shape " +
                          mesh::shape_text(values.shape()) + " but the block has " + std::to_string(block_len) +
                          " elements");
  }
  return mesh::gather_element_rows(t, values, ids);
}

// The rows of the chosen elements of one evaluated type, with the measures of the same elements
// when the rows are to be weighted.
struct Chosen {
  ArrayF64 rows;
  Ids ids;
  const ArrayF64* measures = nullptr;
};

// Steps 4 and 5: the chosen rows of every evaluated type that has any, in element-type order;
// with `measures`, each type's measures too.
std::vector<Chosen> gather_chosen(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::FieldBase& values,
                                  const mesh::ElementIds& ids, mesh::Dimension d,
                                  const tools::measure::MeasureMap* measures) {
  const bool constant = is_constant(expr);
  std::vector<Chosen> out;
  for (const auto& [t, a] : values.map) {
    const auto listed = ids.ids.find(t);
    if (listed == ids.ids.end() || listed->second.empty()) continue;
    const Ids list = listed->second;
    const ArrayF64* weights = nullptr;
    if (measures != nullptr) {
      const auto m = measures->find(t);
      if (m == measures->end()) throw StatisticsError("missing measure for an element type present in the selection");
      weights = &m->second;
    }
    const auto* block = mesh.block(t);
    out.push_back({chosen_rows(a, list, t, block != nullptr ? block->len() : 0, constant), list, weights});
    if (weights != nullptr) mesh::check_element_rows(t, *weights, list, std::numeric_limits<std::uint64_t>::max());
  }
  if (out.empty()) {
    throw StatisticsError("the selection contains no elements carrying fields on dimension " +
                          std::to_string(mesh::to_int(d)) + " elements");
  }
  return out;
}

}  // namespace

ReduceVal reduce_selected(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::ElementIds& ids, ReduceOp op,
                          std::uint64_t ddof) {
  const mesh::Dimension d = checked_dimension(mesh, expr, ids);
  // Stored fields are read in place: their rows are gathered from the mesh's own arrays.
  const mesh::FieldBase values = evaluate(expr, mesh, d);
  std::vector<ArrayF64> blocks;
  for (Chosen& c : gather_chosen(mesh, expr, values, ids, d, nullptr)) blocks.push_back(std::move(c.rows));
  return reduce_blocks(blocks, op, ddof);
}

ReduceVal integrate_selected(const mesh::UMeshView& mesh, const FieldExpr& expr, const mesh::ElementIds& ids) {
  const mesh::Dimension d = checked_dimension(mesh, expr, ids);
  const mesh::FieldBase values = evaluate(expr, mesh, d);
  // Every element of D is measured, chosen or not: a block without a measure stops the call
  // whatever was chosen.
  const tools::measure::MeasureMap measures = tools::measure::measure(mesh, d);
  const std::vector<Chosen> chosen = gather_chosen(mesh, expr, values, ids, d, &measures);
  std::vector<ArrayF64> blocks;
  std::vector<std::size_t> lengths;
  for (const Chosen& c : chosen) {
    blocks.push_back(c.rows);
    lengths.push_back(c.ids.size());
  }
  const auto measures_of = [&](std::size_t b, std::size_t begin, std::size_t end, std::span<double> out) {
    const double* w = chosen[b].measures->values().data();
    const Ids list = chosen[b].ids;
    for (std::size_t k = begin; k < end; ++k) out[k - begin] = w[list[k]];
  };
  return integrate_blocks(blocks, lengths, measures_of);
}

}  // namespace velkran::fields
