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

#include "io/hdf5/objects.h"
#include "mesh/umesh.h"

namespace velkran::io::med {

// Writes every field of every block; nothing (no `CHA`) when the mesh has none. A block whose
// values do not make its element count times the field's components fails with `InvalidLayout`
// (`OutOfBounds` with fewer values, `IncompatibleShape` with more).
void write_fields(hdf5::File& file, const mesh::UMeshView& mesh);

// Adds the fields of the file to the blocks of `mesh` (replacing same-named ones); fields of
// element types without a block are dropped, values on profiles and node fields are not read.
// Fails with `InvalidLayout` for values that do not shape into one row per element. Values that
// are there are read, or the read fails; a `CO` of other than one dimension holds no values.
void read_fields(const hdf5::File& file, mesh::UMeshBase& mesh);

}  // namespace velkran::io::med
