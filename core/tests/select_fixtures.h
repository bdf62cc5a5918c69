// Builders and printers shared by the selection tests.
#pragma once

#include <ostream>
#include <utility>
#include <vector>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"
#include "select/element_ids_set.h"

namespace velkran::mesh {
// Readable failure output for ElementIds comparisons.
inline void PrintTo(const ElementIds& ids, std::ostream* os) { *os << debug_string(ids); }
}  // namespace velkran::mesh

namespace velkran::testing {

using namespace velkran::select;
using T = ElementType;

inline ElementIds ids(std::map<ElementType, std::vector<std::uint64_t>> m) { return ElementIds{std::move(m)}; }
inline ElementIdsSet set_of(std::map<ElementType, std::vector<std::uint64_t>> m) { return ElementIdsSet::from(ids(std::move(m))); }
inline ElementIds contents(ElementIdsSet s) { return std::move(s).into_ids(); }

}  // namespace velkran::testing
