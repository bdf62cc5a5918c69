// Small meshes shared by the core tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mesh/umesh.h"

namespace velkran::testing {

using namespace velkran::mesh;

// The message of the Stop raised by f, or "<no stop>".
inline std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Stop& s) {
    return s.what();
  }
  return "<no stop>";
}

// "value error: <text>" for a refusal of the caller's values (what Python raises as ValueError),
// "stop: <text>" for any other stop, "<none>".
inline std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Refusal& r) {
    return std::string("value error: ") + r.what();
  } catch (const Stop& s) {
    return std::string("stop: ") + s.what();
  }
  return "<none>";
}

// An array buffer holding a copy of `v`.
template <class T>
ArrayBuffer<T> buffer_of(const std::vector<T>& v) {
  return ArrayBuffer<T>(v.begin(), v.end());
}

inline ArrayU64 u64s(Shape shape, const std::vector<std::uint64_t>& v) { return ArrayU64(std::move(shape), buffer_of(v)); }
inline ArrayF64 f64s(Shape shape, const std::vector<double>& v) { return ArrayF64(std::move(shape), buffer_of(v)); }

// The PHED row of a tetrahedron on nodes 0..3.
inline std::vector<std::uint64_t> tet_phed_row() {
  const auto s = kFaceSeparator;
  return {0, 1, 2, s, 0, 3, 1, s, 1, 3, 2, s, 2, 3, 0};
}

// Unit square split in two triangles plus one quad beside it, in the plane.
inline UMeshBase two_tris_and_a_quad() {
  UMeshBase m(f64s({6, 2}, {0, 0, 1, 0, 0, 1, 1, 1, 2, 0, 2, 1}));
  m.element_blocks.emplace(ElementType::TRI3,
                           ElementBlockBase::new_regular(ElementType::TRI3, u64s({2, 3}, {0, 1, 2, 1, 3, 2})));
  m.element_blocks.emplace(ElementType::QUAD4,
                           ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {1, 4, 5, 3})));
  return m;
}

// A mesh with at least one block of every element type, `per_type` elements each.
UMeshBase every_type_mesh(std::size_t per_type);

}  // namespace velkran::testing
