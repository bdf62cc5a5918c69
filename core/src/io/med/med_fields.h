// Element fields in MED files, under `CHA`: one group per field name with its number of
// components (`NCO`), one time step, and per element type the values of the whole block
// (`MAI.<type>/MED_NO_PROFILE_INTERNAL/CO`), component by component: every element's first
// component, then every element's second, and so on.
//
// A field array of axes (elements, a, b, ...) has a*b*... components; the field's count is that
// of its first block in element-type order, and every block must match it. Read back, a field
// of one component has one axis and any other count has axes (elements, components). A field
// array without axes (one value for a whole block) is written as that value for every element.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "io/hdf5/objects.h"
#include "mesh/umesh.h"

namespace velkran::io::med {

// Writes every field of every block; nothing (no `CHA`) when the mesh has none. A block whose
// values do not make its element count times the field's components fails with `InvalidLayout`
// (`OutOfBounds` with fewer values, `IncompatibleShape` with more).
void write_fields(hdf5::File& file, const mesh::UMeshView& mesh);

// The values of one field on one element type, found: where they are in the file (opened again
// to be read, as the families' names are) and how they make the field array (one axis of
// `values` for one component, else `rows` x `components`).
struct FieldValues {
  std::string name;
  mesh::ElementType type;
  std::size_t components, rows;
  std::string path;
  std::size_t values;
};

// The fields of the file on the element types of which `elements` gives the blocks' element
// counts, their reads planned in the file's budget; values of other types, values on profiles and
// node fields are not read. Fails with `InvalidLayout` for values that do not shape into one row
// per element of their block, before they are read. What is optional may be absent (`CHA`, `NCO`:
// one component, `NBR`: 0, a field's time step, entity group or whole-entity values); what is
// there is read, or the read fails. A `CO` of other than one dimension holds no values.
std::vector<FieldValues> find_fields(const hdf5::File& file, const std::map<mesh::ElementType, std::size_t>& elements);

// Adds the fields found to the blocks of `mesh` (replacing same-named ones).
void read_fields(const hdf5::File& file, const std::vector<FieldValues>& fields, mesh::UMeshBase& mesh);

}  // namespace velkran::io::med
