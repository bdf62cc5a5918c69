// Field names at the Python boundary. A mesh stores a field per block: the same-named arrays of
// every block of one dimension form one instance of the name, and a name may have instances at
// several dimensions. Python names a field by the bare string, which denotes its instance of the
// highest dimension. Every view and handle resolves names through these functions, so they all
// agree on the words. (The checks that an expression or a selection names only fields stored
// where it is evaluated are the core's: fields/field_references.h, select/field_references.h.)
//
//   listed_names(mesh)                      -> every stored name once, in byte order
//   find_instances(mesh, name)              -> every instance of `name` (no defined order)
//   resolve_field(mesh, name)               -> the instance of the highest dimension, or KeyError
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

// What evaluating the expression or the selection reads of a mesh: the field arrays when it names
// a stored field, else the topology alone (geometric leaves follow node numbers; constants and
// transferred values read nothing of the mesh).
Reads reads_of(const fields::FieldExpr& expr);
Reads reads_of(const select::Selection& selection);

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
