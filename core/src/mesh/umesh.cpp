/*
 * Holds an unstructured mesh as a two-axis coordinate array plus one element block per element
 * type, kept in an ordered map keyed by type. Both constructors pass the coordinates through
 * `checked_coords`, so `coords` always has two axes. Lookups by type go through `block` or the
 * map, and the lookups that take an `ElementId` stop when the type has no block. `add_element`
 * creates a block on first use, and `update` swaps out whole dimensions of blocks at once.
 */
#include "mesh/umesh.h"

#include <algorithm>

#include "mesh/ndarray_text.h"

namespace velkran::mesh {

namespace {

ArrayF64 checked_coords(ArrayF64 coords) {
  // A non-two-axis array stops here; otherwise the array is returned after `to_standard()`.
  if (coords.ndim() != 2) {
    stop("coordinates must have two axes (nodes, space dimension), got " + std::to_string(coords.ndim()));
  }
  return coords.to_standard();
}

}  // namespace

UMeshBase::UMeshBase(ArrayF64 coords_) : coords(checked_coords(std::move(coords_))) {}

UMeshBase::UMeshBase(ArrayF64 coords_, BlockMap blocks)
    : coords(checked_coords(std::move(coords_))), element_blocks(std::move(blocks)) {}

UMeshBase UMeshBase::to_shared(const UMeshView& view) {
  // The coordinates and every block's connectivity are deep-copied, with regular and poly blocks
  // rebuilt through their own constructors.
  UMeshBase out(view.coords.deep_copy());
  for (const auto& [t, b] : view.element_blocks) {
    if (b.connectivity.is_regular()) {
      out.element_blocks.emplace(t, ElementBlockBase::new_regular(t, b.connectivity.regular().deep_copy()));
    } else {
      const auto& p = b.connectivity.poly();
      out.element_blocks.emplace(t, ElementBlockBase::new_poly(t, p.data.deep_copy(), p.offsets.deep_copy()));
    }
  }
  return out;
}

std::optional<Dimension> UMeshBase::topological_dimension() const {
  if (element_blocks.empty()) return std::nullopt;
  // The dimension comes from the last key in the map's order, so this relies on types of the
  // highest dimension sorting last.
  return dimension(element_blocks.rbegin()->first);
}

std::uint64_t UMeshBase::num_elements_of_dim(Dimension dim) const {
  std::uint64_t n = 0;
  for (const auto& [t, b] : element_blocks) {
    // The result is zero when no block has this dimension.
    if (dimension(t) == dim) n += b.len();
  }
  return n;
}

std::vector<std::uint64_t> UMeshBase::used_nodes() const {
  std::vector<std::uint64_t> nodes;
  for (const auto& [t, b] : element_blocks) {
    b.connectivity.for_each([&](std::span<const std::uint64_t> row) {
      for (auto n : row) {
        // Separators are skipped here; the sort and unique below leave the distinct node numbers
        // in ascending order, and an empty mesh gives an empty vector.
        if (n != kFaceSeparator) nodes.push_back(n);
      }
    });
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::variant<const ArrayU64*, std::string> UMeshBase::regular_connectivity(ElementType t) const {
  const auto* b = block(t);
  if (!b) return std::string("Element is not in the mesh.");
  if (!b->connectivity.is_regular()) {
    return std::string("This element type has poly connectivity, please use poly_connectivity(et) method.");
  }
  return &b->connectivity.regular();
}

const ElementBlockBase* UMeshBase::block(ElementType t) const {
  const auto it = element_blocks.find(t);
  return it == element_blocks.end() ? nullptr : &it->second;
}

Element UMeshBase::element(ElementId id) const {
  const auto* b = block(id.type);
  if (!b) stop(std::string("no block of element type ") + std::string(name(id.type)) + " in the mesh");
  return b->element(coords_view(), id.index);
}

ElementId UMeshBase::add_element(ElementType t, std::span<const std::uint64_t> nodes,
                                 std::optional<std::uint64_t> family) {
  // Only types with a fixed node count are checked; poly types take rows of any length.
  if (const auto n = mesh::num_nodes(t); n && *n != nodes.size()) wrong_node_count(t);
  auto it = element_blocks.find(t);
  if (it == element_blocks.end()) {
    // A first element of a type creates an empty block: a poly block with empty data and offsets,
    // or a regular one of shape {0, nodes per element}.
    auto fresh = is_poly(t) ? ElementBlockBase::new_poly(t, ArrayU64(Shape{0}), ArrayU64(Shape{0}))
                            : ElementBlockBase::new_regular(t, ArrayU64(Shape{0, *mesh::num_nodes(t)}));
    it = element_blocks.emplace(t, std::move(fresh)).first;
  }
  auto& b = it->second;
  // Indices count from 0 in insertion order within each type.
  const std::uint64_t index = b.len();
  if (b.connectivity.is_regular()) {
    b.connectivity.regular_mut().push_row(nodes);
  } else {
    b.connectivity.poly_mut().push(nodes);
  }
  b.families.push(family.value_or(0));
  return {t, index};
}

bool UMeshBase::append_coord(std::span<const double> coord) {
  // A coordinate whose length differs from the column count is refused, and the mesh is left
  // unchanged.
  if (coord.size() != coords.dim(1)) return false;
  coords.push_row(coord);
  return true;
}

std::optional<UMeshBase> UMeshBase::update(UMeshBase other) {
  bool dims[4] = {false, false, false, false};
  // Entries 0 to 3 mark every dimension that `other` brings.
  for (const auto& [t, b] : other.element_blocks) dims[to_int(dimension(t))] = true;
  std::optional<UMeshBase> replaced;
  for (auto it = element_blocks.begin(); it != element_blocks.end();) {
    if (dims[to_int(dimension(it->first))]) {
      // `replaced` is created lazily with a copy of the current coordinates, so it stays empty
      // unless a block is removed. If this mesh has blocks of dimensions 1 and 2 and `other` has
      // only dimension 2, the dimension-2 blocks move into `replaced` and the dimension-1 blocks
      // stay.
      if (!replaced) replaced.emplace(coords);
      // The iterator is advanced before the node is extracted, so the loop never uses an erased
      // position.
      replaced->element_blocks.insert(element_blocks.extract(it++));
    } else {
      ++it;
    }
  }
  // Only the blocks of `other` are taken, never its coordinates.
  for (auto& [t, b] : other.element_blocks) element_blocks.insert_or_assign(t, std::move(b));
  return replaced;
}

ElementMut UMeshBase::element_mut(ElementId id) {
  const auto it = element_blocks.find(id.type);
  if (it == element_blocks.end()) {
    stop(std::string("no block of element type ") + std::string(name(id.type)) + " in the mesh");
  }
  auto& b = it->second;
  auto fam = b.families.values_mut();
  // The index is checked against the families before `index_mut` runs.
  check_index(id.index, fam.size(), "families");
  auto nodes = b.connectivity.index_mut(id.index);
  return {fam[id.index], nodes};
}

void debug_fmt(DebugWriter& w, const UMeshBase& m) {
  RecordWriter(w, "UMeshBase")
      .field("coords", [&] { debug_fmt(w, m.coords.get()); })
      .field("element_blocks", [&] { debug_fmt(w, m.element_blocks.get()); })
      .finish();
}

}  // namespace velkran::mesh
