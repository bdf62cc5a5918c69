// What every fuzzed read must satisfy: a mesh that was read can be walked, every node of every
// element looked up, and written and read back unchanged (but for the empty faces of its
// polyhedra, in the formats that have no room for them); anything else is a crash for the fuzzer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::fuzz {

template <class T>
bool same_bits(const mesh::NdArray<T>& a, const mesh::NdArray<T>& b) {
  if (a.shape() != b.shape()) return false;
  const auto x = a.to_vec(), y = b.to_vec();
  return x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0;
}

inline bool same_mesh(const mesh::UMeshBase& a, const mesh::UMeshBase& b) {
  if (!same_bits(a.coords.get(), b.coords.get()) || a.element_blocks.size() != b.element_blocks.size()) return false;
  for (const auto& [t, x] : a.element_blocks) {
    const auto* y = b.block(t);
    if (!y || x.cell_type != y->cell_type || !(x.connectivity == y->connectivity) || !same_bits(x.families, y->families) ||
        !(x.groups == y->groups) || x.fields.size() != y->fields.size()) {
      return false;
    }
    for (const auto& [name, values] : x.fields) {
      const auto it = y->fields.find(name);
      if (it == y->fields.end() || !same_bits(values, it->second)) return false;
    }
  }
  return true;
}

// A polyhedron row with its empty faces (a leading, trailing or doubled separator) dropped: the
// files our writers make have no room for them.
inline std::vector<std::uint64_t> without_empty_faces(std::span<const std::uint64_t> row) {
  std::vector<std::uint64_t> out;
  for (auto n : row) {
    if (n == mesh::kFaceSeparator && (out.empty() || out.back() == mesh::kFaceSeparator)) continue;
    out.push_back(n);
  }
  if (!out.empty() && out.back() == mesh::kFaceSeparator) out.pop_back();
  return out;
}

// The mesh as a write and a read give it back: every polyhedron row without its empty faces.
inline mesh::UMeshBase without_empty_faces(const mesh::UMeshBase& m) {
  auto out = mesh::UMeshBase::to_shared(m);
  const auto* phed = m.block(mesh::ElementType::PHED);
  if (!phed || !phed->connectivity.is_poly()) return out;
  mesh::ArrayBuffer<std::uint64_t> data, offsets;
  for (std::size_t i = 0; i < phed->len(); ++i) {
    const auto row = without_empty_faces(phed->connectivity.index(i));
    data.insert(data.end(), row.begin(), row.end());
    offsets.push_back(data.size());
  }
  out.element_blocks.at(mesh::ElementType::PHED).connectivity =
      mesh::ConnectivityBase(mesh::IndirectIndex(mesh::ArrayU64::from_vec(std::move(data)), mesh::ArrayU64::from_vec(std::move(offsets))));
  return out;
}

// Touches every node of every element and every field row (an array without axes is one value
// for its whole block).
inline void walk(const mesh::UMeshBase& m) {
  volatile double sink = 0;
  const auto coords = m.coords.to_standard();
  const std::size_t d = coords.dim(1);
  const double* xyz = coords.size() ? coords.data() : nullptr;
  m.elements([&](const mesh::Element& e) {
    for (auto n : e.nodes) {
      if (n == mesh::kFaceSeparator) continue;
      for (std::size_t k = 0; k < d; ++k) sink = sink + xyz[n * d + k];
    }
    for (const auto& [name, values] : m.element_blocks.at(e.type).fields) {
      sink = sink + static_cast<double>(values.ndim() == 0 ? values.data()[0] : values.index_axis0(e.index).size());
    }
  });
}

// Meshes whose round trip has been checked: a read that gives one of them again need not write
// and read it back once more (writing is a function of the mesh alone). Keeps the latest few.
class CheckedMeshes {
 public:
  bool contains(const mesh::UMeshBase& m) const {
    for (const auto& c : meshes_) {
      if (same_mesh(c, m)) return true;
    }
    return false;
  }
  void add(const mesh::UMeshBase& m) {
    if (meshes_.size() == kKept) meshes_.erase(meshes_.begin());
    meshes_.push_back(m);
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::vector<mesh::UMeshBase> meshes_;
};

// `expected`, when given, makes of the mesh read the mesh its round trip must give (for formats
// whose writer changes it); otherwise the round trip gives the mesh read.
template <class Read, class Write>
void check(std::variant<mesh::UMeshBase, io::VelkranIOError> result, Read read, Write write,
           mesh::UMeshBase (*expected)(const mesh::UMeshBase&) = nullptr) {
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return;
  const auto& m = std::get<mesh::UMeshBase>(result);
  walk(m);
  auto again = read(write(m));
  if (!std::holds_alternative<mesh::UMeshBase>(again)) __builtin_trap();
  const auto& got = std::get<mesh::UMeshBase>(again);
  if (expected ? !same_mesh(got, expected(m)) : !same_mesh(got, m)) __builtin_trap();
}

}  // namespace velkran::fuzz
