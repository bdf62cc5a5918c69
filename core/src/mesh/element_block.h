// ElementBlockBase: all elements of one element type with everything attached to them: the
// connectivity, named per-element field arrays, one family number per element and the named
// groups (a shared map from group name to a set of family numbers).
//
// Element: a borrowed, read-only view of one element, valid while its mesh is not changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "mesh/connectivity.h"
#include "mesh/coords.h"
#include "mesh/element_type.h"
#include "mesh/ndarray.h"
#include "mesh/parallel.h"

namespace velkran::mesh {

// Field arrays of a block by name (byte order); axis 0 runs over the block's elements.
using FieldMap = std::map<std::string, ArrayF64>;
using GroupMap = std::map<std::string, std::set<std::uint64_t>>;

// The groups of a block: a reference-counted map shared by copies and views of the block; a
// writer copies it first when it is shared.
class ArcGroups {
 public:
  ArcGroups() : map_(std::make_shared<GroupMap>()) {}
  explicit ArcGroups(GroupMap map) : map_(std::make_shared<GroupMap>(std::move(map))) {}
  const GroupMap& get() const { return *map_; }
  const GroupMap* operator->() const { return map_.get(); }
  GroupMap& make_mut() {
    if (map_.use_count() != 1) map_ = std::make_shared<GroupMap>(*map_);
    return *map_;
  }
  long owners() const { return map_.use_count(); }
  bool operator==(const ArcGroups& o) const { return *map_ == *o.map_; }

 private:
  std::shared_ptr<GroupMap> map_;
};

struct Element {
  Coords coords;                        // the mesh's coordinates
  std::span<const std::uint64_t> nodes;  // for PHED, faces separated by kFaceSeparator
  std::uint64_t family;
  const ArcGroups* groups;
  std::uint64_t index;
  ElementType type;

  ElementId id() const { return {type, index}; }
};

struct ElementBlockBase {
  ElementType cell_type;
  ConnectivityBase connectivity;
  FieldMap fields;
  ArrayU64 families;
  ArcGroups groups;

  // A block with regular connectivity. Absent families become zeros, one per row. Nothing is
  // checked against the element type.
  static ElementBlockBase new_regular(ElementType t, ArrayU64 connectivity,
                                      std::optional<ArrayU64> families = std::nullopt,
                                      std::optional<FieldMap> fields = std::nullopt);
  // A block with poly connectivity; families are zeros, one per offset.
  static ElementBlockBase new_poly(ElementType t, ArrayU64 data, ArrayU64 offsets,
                                   std::optional<FieldMap> fields = std::nullopt);

  // Number of elements (rows of the connectivity).
  std::size_t len() const { return connectivity.len(); }
  // Element i of the block; stops on an index past the elements or the families.
  Element element(const Coords& coords, std::size_t i) const;
  // Calls f(element) for every element in index order.
  template <class F>
  void for_each(const Coords& coords, F&& f) const;
  // out[i] = f(element i), computed in parallel chunks of at least kMinChunk elements.
  template <class R, class F>
  std::vector<R> par_map(const Coords& coords, F&& f) const;

  // Renumbers the families from the group memberships: each distinct set of groups gets one
  // family number (0, 1, ... by first appearance) and the group map is rebuilt from them.
  void recompute_families();

  bool operator==(const ElementBlockBase&) const = default;
};

void debug_fmt(DebugWriter& w, const ArcGroups& g);
void debug_fmt(DebugWriter& w, const ElementBlockBase& b);

template <class F>
void ElementBlockBase::for_each(const Coords& coords, F&& f) const {
  const auto fam = families.values();
  std::uint64_t i = 0;
  connectivity.for_each([&](std::span<const std::uint64_t> nodes) {
    check_index(i, fam.size(), "families");
    f(Element{coords, nodes, fam[i], &groups, i, cell_type});
    ++i;
  });
}

template <class R, class F>
std::vector<R> ElementBlockBase::par_map(const Coords& coords, F&& f) const {
  return parallel_map<R>(len(), [&](std::size_t i) { return f(element(coords, i)); });
}

}  // namespace velkran::mesh
