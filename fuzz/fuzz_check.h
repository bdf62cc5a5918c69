// What every fuzzed read must satisfy: a mesh that was read can be walked, every node of every
// element looked up, and written and read back unchanged; anything else is a crash for the fuzzer.
#pragma once

#include <cstring>
#include <variant>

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

template <class Read, class Write>
void check(std::variant<mesh::UMeshBase, io::VelkranIOError> result, Read read, Write write) {
  if (!std::holds_alternative<mesh::UMeshBase>(result)) return;
  const auto& m = std::get<mesh::UMeshBase>(result);
  walk(m);
  auto again = read(write(m));
  if (!std::holds_alternative<mesh::UMeshBase>(again) || !same_mesh(std::get<mesh::UMeshBase>(again), m)) __builtin_trap();
}

}  // namespace velkran::fuzz
