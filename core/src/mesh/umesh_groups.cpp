// Groups and families. Every element carries one family number; a group of a block is a set of
// family numbers, and an element belongs to the group when its family is in the set. Adding
// elements to a group therefore splits any family the listed elements share with others.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesh/fixed_hash.h"
#include "mesh/umesh.h"

namespace velkran::mesh {

namespace {

// Families are read up to the block's element count: a shorter array (outside data) stops.
void check_families(const ElementBlockBase& b) {
  if (b.families.len() < b.len()) {
    stop("index out of bounds: the len is " + std::to_string(b.families.len()) + " but the index is " +
         std::to_string(b.families.len()));
  }
}

// Which elements of a block of n the list names; indices at or beyond n name nothing.
std::vector<bool> listed_elements(const std::vector<std::uint64_t>& list, std::size_t n) {
  std::vector<bool> listed(n, false);
  for (auto i : list) {
    if (i < n) listed[i] = true;
  }
  return listed;
}

// The first number for a split-off family: above every family an element carries and also above
// every number a group set holds, so that no split-off element lands in a group through a stale
// number.
std::uint64_t first_new_family(const ElementBlockBase& b) {
  std::uint64_t largest = 0;
  for (auto f : b.families.values().first(b.len())) largest = std::max(largest, f);
  for (const auto& [g, set] : b.groups.get()) {
    if (!set.empty()) largest = std::max(largest, *set.rbegin());
  }
  return largest + 1;
}

// Moves the listed elements of each renumbered family to its new number, and adds the new number
// to every group (other than `except`) whose set holds the old one, so that the moved elements
// keep those memberships.
void split_families(ElementBlockBase& b, const std::vector<bool>& listed,
                    const std::unordered_map<std::uint64_t, std::uint64_t, FixedHash>& renumbered,
                    const std::string* except) {
  if (renumbered.empty()) return;
  auto fam = b.families.values_mut();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!listed[i]) continue;
    if (const auto r = renumbered.find(fam[i]); r != renumbered.end()) fam[i] = r->second;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> order(renumbered.begin(), renumbered.end());
  std::sort(order.begin(), order.end());
  auto& groups = b.groups.make_mut();
  for (const auto& [old_number, new_number] : order) {
    for (auto& [g, set] : groups) {
      if ((except == nullptr || g != *except) && set.count(old_number)) set.insert(new_number);
    }
  }
}

}  // namespace

ElementIds UMeshBase::group_elements(std::string_view name) const {
  ElementIds out;
  const std::string key(name);
  for (const auto& [t, b] : element_blocks) {
    const auto it = b.groups->find(key);
    if (it == b.groups->end()) continue;
    check_families(b);
    const auto fam = b.families.values();
    const std::size_t n = b.len();
    std::vector<std::uint64_t> members;
    for (std::size_t i = 0; i < n; ++i) {
      if (it->second.count(fam[i])) members.push_back(i);
    }
    if (!members.empty()) out.ids.emplace(t, std::move(members));
  }
  return out;
}

bool UMeshBase::has_group(std::string_view name) const {
  const std::string key(name);
  for (const auto& [t, b] : element_blocks) {
    if (b.groups->count(key)) return true;
  }
  return false;
}

void UMeshBase::add_to_group(const std::string& name, const ElementIds& ids) {
  for (const auto& [type, list] : ids.ids) {
    auto it = element_blocks.find(type);
    if (it == element_blocks.end() || list.empty()) continue;
    auto& b = it->second;
    const std::size_t n = b.len();
    check_families(b);
    // How many elements (listed or not) carry each family.
    const auto listed = listed_elements(list, n);
    const auto fam = b.families.values();
    std::unordered_map<std::uint64_t, std::size_t, FixedHash> carried, carried_by_listed;
    for (std::size_t i = 0; i < n; ++i) {
      ++carried[fam[i]];
      if (listed[i]) ++carried_by_listed[fam[i]];
    }
    std::unordered_map<std::uint64_t, std::uint64_t, FixedHash> renumbered;
    std::uint64_t next = first_new_family(b);
    for (auto i : list) {
      if (i >= n) continue;
      const auto f = fam[i];
      if (carried[f] > carried_by_listed[f] && !renumbered.count(f)) renumbered.emplace(f, next++);
    }
    split_families(b, listed, renumbered, nullptr);
    const auto now = b.families.values();
    auto& set = b.groups.make_mut()[name];
    for (auto i : list) {
      if (i < n) set.insert(now[i]);
    }
  }
}

void UMeshBase::remove_from_group(const std::string& name, const ElementIds& ids) {
  for (const auto& [type, list] : ids.ids) {
    auto it = element_blocks.find(type);
    if (it == element_blocks.end() || list.empty()) continue;
    auto& b = it->second;
    const auto members = b.groups->find(name);
    if (members == b.groups->end()) continue;
    const std::size_t n = b.len();
    check_families(b);
    // A family of the group must be split when an unlisted element carries it too.
    const auto listed = listed_elements(list, n);
    const auto fam = b.families.values();
    std::unordered_set<std::uint64_t, FixedHash> kept_by_unlisted;
    for (std::size_t i = 0; i < n; ++i) {
      if (!listed[i] && members->second.count(fam[i])) kept_by_unlisted.insert(fam[i]);
    }
    std::unordered_map<std::uint64_t, std::uint64_t, FixedHash> renumbered;
    std::uint64_t next = first_new_family(b);
    for (auto i : list) {
      if (i >= n) continue;
      const auto f = fam[i];
      if (kept_by_unlisted.count(f) && !renumbered.count(f)) renumbered.emplace(f, next++);
    }
    split_families(b, listed, renumbered, &name);
    // The listed elements' families (split-off ones are not in the group) leave its set.
    const auto now = b.families.values();
    auto& groups = b.groups.make_mut();
    auto& set = groups.at(name);
    for (auto i : list) {
      if (i < n) set.erase(now[i]);
    }
    if (set.empty()) groups.erase(name);
  }
}

void UMeshBase::delete_group(std::string_view name) {
  const std::string key(name);
  for (auto& [t, b] : element_blocks) {
    if (b.groups->count(key)) b.groups.make_mut().erase(key);
    b.recompute_families();
  }
}

void UMeshBase::rename_group(const std::string& old_name, const std::string& new_name) {
  for (auto& [t, b] : element_blocks) {
    if (!b.groups->count(old_name)) continue;
    auto& groups = b.groups.make_mut();
    auto entry = groups.extract(old_name);
    groups.insert_or_assign(new_name, std::move(entry.mapped()));
  }
  for (auto& [t, b] : element_blocks) b.recompute_families();
}

void ElementBlockBase::recompute_families() {
  const std::size_t n = len();
  if (n == 0) return;
  check_families(*this);
  const GroupMap& old = groups.get();
  std::vector<std::vector<const std::string*>> lists;  // distinct membership lists by number
  std::map<std::vector<const std::string*>, std::uint64_t> number_of;
  std::unordered_map<std::uint64_t, std::uint64_t, FixedHash> number_of_family;  // cache per old family
  auto renumbered = buffer_for_overwrite<std::uint64_t>(n);
  const auto fam = families.values();
  for (std::size_t i = 0; i < n; ++i) {
    const auto cached = number_of_family.find(fam[i]);
    if (cached != number_of_family.end()) {
      renumbered[i] = cached->second;
      continue;
    }
    std::vector<const std::string*> membership;
    for (const auto& [g, set] : old) {
      if (set.count(fam[i])) membership.push_back(&g);
    }
    auto [it, fresh] = number_of.emplace(membership, lists.size());
    if (fresh) lists.push_back(membership);
    number_of_family.emplace(fam[i], it->second);
    renumbered[i] = it->second;
  }
  GroupMap rebuilt;
  for (std::uint64_t number = 0; number < lists.size(); ++number) {
    for (const auto* g : lists[number]) rebuilt[*g].insert(number);
  }
  families = ArrayU64::from_vec(std::move(renumbered));
  groups = ArcGroups(std::move(rebuilt));
}

}  // namespace velkran::mesh
