// Per-element measures of a mesh: lengths, areas or volumes of the elements of one dimension.
//
//   measure::measure(mesh, dim) -> {element type: [measure of element i]}
//
// One entry per block whose element type has dimension `dim` (the mesh's topological dimension
// when absent), values in element order, computed by measure1/2/3 of the element geometry for a
// space of 1, 2 or 3 coordinate columns (zeros without coordinates). TET4 and HEX8 volumes are
// signed; everything else is non-negative. Runs in parallel; results do not depend on the pool.
#pragma once

#include <map>
#include <optional>
#include <span>

#include "mesh/umesh.h"

namespace velkran::tools::measure {

using MeasureMap = std::map<mesh::ElementType, mesh::ArrayF64>;

// Stops on a mesh without blocks when no dimension is given, on more than three coordinate
// columns (when a block takes part) and on element types without a measure in that space.
MeasureMap measure(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim = std::nullopt);

// The measures of elements [begin, end) of `block`, a block of `mesh`, into out[0 .. end - begin):
// the values `measure` gives them, with its stops, computed in parallel chunks. For callers that
// use the measures of a long block a range at a time instead of holding them all. Stops on a
// range past the block or an `out` too short for it.
void measure_range(const mesh::UMeshView& mesh, const mesh::ElementBlockBase& block, std::size_t begin,
                   std::size_t end, std::span<double> out);

// The stop raised for a coordinate array of more than three columns.
[[noreturn]] void stop_space_dimension(std::size_t columns);

}  // namespace velkran::tools::measure
