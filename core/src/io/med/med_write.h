// Writing a mesh as a MED file: one mesh named "mesh" with one time step, holding the node
// coordinates (`NOE/COO`, column by column), one group per element block under `MAI` with its
// connectivity (`NOD`, and `INN`/`IFN` for polygons and polyhedra) and family numbers (`FAM`),
// then the family table (`FAS`) and the fields (`CHA`). Coordinates and connectivity are converted
// to the file's form (numbered from 1, column by column) and written a slice at a time
// (io/slices.h).
//
// The file is written whole as a new file that replaces the target only on success: a failed or
// stopped write leaves the target as it was. SEG4 and HEX21 blocks stop the write ("not yet
// implemented"); a SPLINE block fails with `Hdf`. A family number or a group name the file cannot
// hold (plan_families) is refused with `Encode` before the file is touched.
#pragma once

#include <optional>
#include <string>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::med {

std::optional<VelkranIOError> write_med(const std::string& path, const mesh::UMeshView& mesh);

}  // namespace velkran::io::med
