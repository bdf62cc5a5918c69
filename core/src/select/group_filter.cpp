/*
 * Narrows candidates by group membership, type by type: the block's group becomes a set of family
 * numbers, and each candidate's family is tested against it. IncludeGroup keeps members and
 * ExcludeGroup keeps non-members.
 */
#include "select/group_filter.h"

#include <string>
#include <vector>

#include "select/overloaded.h"

namespace velkran::select::group {

ElementIdsSet filter(const GroupSelection& selection, const mesh::UMeshView& mesh, const ElementIdsSet& candidates) {
  const bool include = std::holds_alternative<GroupSelection::IncludeGroup>(selection.kind);
  const std::string& name = std::visit(Overloaded{
                                           [](const GroupSelection::IncludeGroup& s) -> const std::string& { return s.name; },
                                           [](const GroupSelection::ExcludeGroup& s) -> const std::string& { return s.name; },
                                       },
                                       selection.kind);
  return candidates.filter([&](mesh::ElementType t, const IndexSet& set) {
    const auto* block = mesh.block(t);
    // A type without a block has no members: Include drops all its candidates and Exclude keeps
    // all of them.
    if (block == nullptr) return include ? IndexSet() : set;
    // The group's families as a set of their own, looked up once per element.
    IndexSet members;
    if (const auto g = block->groups->find(name); g != block->groups->end()) {
      members = IndexSet::from_list(std::vector<std::uint64_t>(g->second.begin(), g->second.end()));
    }
    const auto families = block->families.values();
    return set.filter([&](std::uint64_t i) {
      // This check runs inside the pooled filter, so its stop reaches the caller.
      if (i >= families.size()) {
        mesh::stop("index out of bounds: the len is " + std::to_string(families.size()) + " but the index is " +
                   std::to_string(i));
      }
      // For example, with Exclude (include false) and a family not in members, false == false
      // keeps the element.
      return members.contains(families[i]) == include;
    });
  });
}

}  // namespace velkran::select::group
