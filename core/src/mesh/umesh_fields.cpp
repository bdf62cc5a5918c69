// Mesh field access: a field is identified by its name and a dimension; its values live as
// same-named arrays in the blocks of that dimension.
#include <vector>

#include "mesh/umesh.h"

namespace velkran::mesh {

namespace {

std::vector<ElementType> block_types_of_dim(const BlockMap& blocks, Dimension dim) {
  std::vector<ElementType> out;
  for (const auto& [t, b] : blocks) {
    if (dimension(t) == dim) out.push_back(t);
  }
  return out;
}

}  // namespace

std::optional<FieldBase> UMeshBase::field(std::string_view name, std::optional<Dimension> dim) const {
  if (!dim) {
    dim = topological_dimension();
    if (!dim) stop("A field should not be empty.");
  }
  ArraysByType arrays;
  for (const auto& [t, b] : element_blocks) {
    if (dimension(t) != *dim) continue;
    const auto it = b.fields.find(std::string(name));
    if (it == b.fields.end()) return std::nullopt;
    arrays.emplace(t, it->second);
  }
  return FieldBase::create(std::move(arrays));
}

std::set<std::pair<std::string, Dimension>> UMeshBase::fields() const {
  std::set<std::pair<std::string, Dimension>> out;
  for (const auto& [t, b] : element_blocks) {
    for (const auto& [name, values] : b.fields) out.emplace(name, dimension(t));
  }
  return out;
}

std::optional<FieldBase> UMeshBase::update_field(const std::string& name, FieldBase field) {
  const auto dim = field.dimension();
  if (!dim) return std::nullopt;
  const auto targets = block_types_of_dim(element_blocks, *dim);
  if (targets.empty()) stop("A field should not be empty.");
  // Check every target before writing any, so that a stop leaves the mesh as it was.
  bool replace = true;
  for (auto t : targets) {
    if (!field.map.count(t)) {
      stop("The field has no array for the " + std::string(mesh::name(t)) + " block of dimension " +
           std::string(mesh::name(*dim)));
    }
    replace = replace && element_blocks.at(t).fields.count(name) > 0;
  }
  ArraysByType displaced;
  for (auto t : targets) {
    auto& stored = element_blocks.at(t).fields;
    auto values = std::move(field.map.at(t));
    auto it = stored.find(name);
    if (it == stored.end()) {
      stored.emplace(name, std::move(values));
    } else {
      if (replace) displaced.emplace(t, std::move(it->second));
      it->second = std::move(values);
    }
  }
  if (!replace) return std::nullopt;
  return FieldBase::create(std::move(displaced));
}

std::optional<FieldBase> UMeshBase::remove_field(std::string_view name, Dimension dim) {
  const auto targets = block_types_of_dim(element_blocks, dim);
  if (targets.empty()) stop("A field should not be empty.");
  const std::string key(name);
  for (auto t : targets) {
    if (!element_blocks.at(t).fields.count(key)) return std::nullopt;
  }
  ArraysByType removed;
  for (auto t : targets) {
    auto node = element_blocks.at(t).fields.extract(key);
    removed.emplace(t, std::move(node.mapped()));
  }
  return FieldBase::create(std::move(removed));
}

}  // namespace velkran::mesh
