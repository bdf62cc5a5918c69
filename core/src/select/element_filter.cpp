/*
 * Narrows a candidate set by type, dimension or id list, working on its own copy taken by value
 * and returning it.
 */
#include "select/element_filter.h"

#include <algorithm>

#include "select/overloaded.h"

namespace velkran::select::element {

template <class Keep>
static void keep_types(ElementIdsSet& candidates, Keep keep) {
  // Removing whole map entries drops a rejected type together with all its indices, whether or not
  // it is empty.
  std::erase_if(candidates.sets, [&](const auto& entry) { return !keep(entry.first); });
}

ElementIdsSet filter(const ElementSelection& selection, ElementIdsSet candidates) {
  std::visit(Overloaded{
                 [](const ElementSelection::All&) {},
                 [&](const ElementSelection::Types& s) {
                   keep_types(candidates, [&](mesh::ElementType t) {
                     return std::find(s.types.begin(), s.types.end(), t) != s.types.end();
                   });
                 },
                 [&](const ElementSelection::InIds& s) { candidates.intersection(ElementIdsSet::from(s.ids)); },
                 [&](const ElementSelection::Dimensions& s) {
                   keep_types(candidates, [&](mesh::ElementType t) {
                     // Each type is tested through its dimension, so all types of one dimension
                     // stay or go together.
                     return std::find(s.dimensions.begin(), s.dimensions.end(), mesh::dimension(t)) != s.dimensions.end();
                   });
                 },
             },
             selection.kind);
  return candidates;
}

}  // namespace velkran::select::element
