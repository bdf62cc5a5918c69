// Field names at the Python boundary. A mesh stores a field per block: the same-named arrays of
// every block of one dimension form one instance of the name, and a name may have instances at
// several dimensions. Python names a field by the bare string, which denotes its instance of the
// highest dimension. Every view, handle and statistic resolves names and reports missing ones
// through these functions, so they all agree on the words.
//
//   listed_names(mesh)                      -> every stored name once, in byte order
//   find_instances(mesh, name)              -> every instance of `name` (no defined order)
//   resolve_field(mesh, name)               -> the instance of the highest dimension, or KeyError
//   expr_field_references(expr, out)        appends the named fields of an expression
//   selection_field_references(sel, out)    appends the named fields of a selection's comparisons
//   validate_expr_fields(mesh, expr, dim)   ValueError unless every named field exists at `dim`
//   validate_selection_fields(mesh, sel, dim)  the same for the fields a selection compares
//   reads_of(expr), reads_of(sel)           whether evaluating it reads stored field arrays
//   block_rows(values, targets)             the arrays of a per-block value, each uniquely owned
//
// None of them borrows the mesh: callers hold a shared borrow for as long as they use the arrays,
// which are views into the mesh's storage. A name held by only some blocks of a dimension makes
// looking up that name end the call; other names are unaffected.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fields/field_expr.h"
#include "mesh/element_type.h"
#include "mesh/field_base.h"
#include "mesh/umesh.h"
#include "pyumesh.h"
#include "select/selection.h"

namespace velkran::python {

// One field name resolved at one dimension: a view of the array of every block of `dim`, in
// element-type order; never empty.
struct FieldInstance {
  mesh::Dimension dim;
  mesh::ArraysByType arrays;
};

// Every field name of the mesh once, in ascending byte order of the UTF-8 text. A name that some
// but not all blocks of a dimension hold ends the call naming the first block that lacks it.
std::vector<std::string> listed_names(const mesh::UMeshBase& mesh);

// The instances of `name` (compared byte for byte). Empty when the name is stored nowhere. A
// name that some but not all blocks of a dimension hold ends the call naming the first block
// that lacks it.
std::vector<FieldInstance> find_instances(const mesh::UMeshBase& mesh, std::string_view name);

// The instance of the highest dimension; KeyError "no field named '<name>' available on this
// mesh" when there is none.
FieldInstance resolve_field(const mesh::UMeshBase& mesh, std::string_view name);

// The names of the field leaves, left to right as the expression is written, repeats kept.
// Transfer nodes add nothing: their values were taken from another mesh.
void expr_field_references(const fields::FieldExpr& expr, std::vector<std::string_view>& out);

// The names of both sides of every field comparison, left to right, repeats kept.
void selection_field_references(const select::Selection& selection, std::vector<std::string_view>& out);

// What evaluating the expression or the selection reads of a mesh: the field arrays when it names
// a stored field, else the topology alone (geometric leaves follow node numbers; constants and
// transferred values read nothing of the mesh).
Reads reads_of(const fields::FieldExpr& expr);
Reads reads_of(const select::Selection& selection);

// ValueError "expression references field '<name>' which is not available on dimension <d>
// elements" for the first named field that some block of `dim` lacks. `dim` must have a block.
void validate_expr_fields(const mesh::UMeshBase& mesh, const fields::FieldExpr& expr, mesh::Dimension dim);

// ValueError "selection references field '<name>' which is not available on dimension <d>
// elements" for the first field named by the selection's comparisons that some block of `dim`
// lacks. `dim` must have a block.
void validate_selection_fields(const mesh::UMeshBase& mesh, const select::Selection& selection, mesh::Dimension dim);

// The arrays of a value given block by block whose types are keys of `targets` (any map keyed by
// element type), in element-type order, each uniquely owned: an array nothing else holds is taken
// over as it is, a shared one is copied.
template <class Targets>
std::vector<std::pair<mesh::ElementType, mesh::ArrayF64>> block_rows(mesh::ArraysByType values,
                                                                     const Targets& targets);

// --- implementation -----------------------------------------------------------------------------

template <class Targets>
std::vector<std::pair<mesh::ElementType, mesh::ArrayF64>> block_rows(mesh::ArraysByType values,
                                                                     const Targets& targets) {
  std::vector<std::pair<mesh::ElementType, mesh::ArrayF64>> out;
  for (auto& [t, a] : values) {
    if (!targets.contains(t)) continue;
    out.emplace_back(t, a.is_unique() ? std::move(a) : a.deep_copy());
  }
  return out;
}

}  // namespace velkran::python
