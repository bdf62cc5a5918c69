// The two parts of a mesh (node coordinates, element blocks) held so that the mesh can remember
// what the consistency check of mesh_check.h found, and can never be changed without forgetting
// it.
//
// Each part carries the passes of the check it took part in; the mesh's verdict is what both parts
// carry. Every way to change a part goes through a non-const member (`mut`, the writing members
// forwarded below, assignment), and each of those forgets the part's passes first. Reading goes
// through the const members, which leave them alone. A reference or iterator obtained for writing
// must not be kept past a check: that is the one way around the rule.
//
// A copy of a part carries its passes (copying a mesh copies what it is known to satisfy);
// assigning into a part forgets them, so a mesh assembled from the parts of different meshes is
// checked again; moving a part leaves the moved-from one with none.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "mesh/element_block.h"
#include "mesh/element_type.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

using BlockMap = std::map<ElementType, ElementBlockBase>;

// The passes of the consistency check as bits: a full pass covers the topology pass too.
enum class CheckPass : std::uint8_t { Topology = 1, Full = 3 };

template <class T>
class Watched {
 public:
  Watched() = default;
  Watched(T value) : value_(std::move(value)) {}  // NOLINT: a part is made from its contents
  Watched(const Watched& other) : value_(other.value_), passes_(other.passes()) {}
  Watched(Watched&& other) noexcept : value_(std::move(other.value_)), passes_(other.passes_.exchange(0)) {}
  Watched& operator=(const Watched& other) {
    mut() = other.value_;
    return *this;
  }
  Watched& operator=(Watched&& other) noexcept {
    mut() = std::move(other.value_);
    other.forget();
    return *this;
  }
  Watched& operator=(T value) {
    mut() = std::move(value);
    return *this;
  }

  const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reading needs no ceremony
  // The contents for writing; forgets every pass.
  T& mut() {
    forget();
    return value_;
  }

  // The passes these contents are known to have taken part in, as CheckPass bits.
  std::uint8_t passes() const { return passes_.load(std::memory_order_relaxed); }
  // Adds a pass that the current contents took part in. A check only reads, so this is const.
  void remember(CheckPass pass) const { passes_.fetch_or(static_cast<std::uint8_t>(pass), std::memory_order_relaxed); }

  bool operator==(const Watched& other) const { return value_ == other.value_; }
  bool operator==(const T& other) const { return value_ == other; }

 protected:
  void forget() { passes_.store(0, std::memory_order_relaxed); }

  T value_{};
  // Shared borrows of one mesh may check it from several threads at once.
  mutable std::atomic<std::uint8_t> passes_{0};
};

// The node coordinates: the array's reading members, and its writing ones forgetting the passes.
class WatchedCoords : public Watched<ArrayF64> {
 public:
  using Watched::Watched;
  using Watched::operator=;

  std::size_t ndim() const { return value_.ndim(); }
  const Shape& shape() const { return value_.shape(); }
  std::size_t size() const { return value_.size(); }
  std::size_t len() const { return value_.len(); }
  std::size_t dim(std::size_t axis) const { return value_.dim(axis); }
  bool is_standard_layout() const { return value_.is_standard_layout(); }
  std::span<const double> values() const { return value_.values(); }
  const double* data() const { return value_.data(); }
  double at(std::size_t i, std::size_t j) const { return value_.at(i, j); }
  std::span<const double> row(std::size_t i) const { return value_.row(i); }
  template <class F>
  void for_each(F&& f) const {
    value_.for_each(std::forward<F>(f));
  }
  std::vector<double> to_vec() const { return value_.to_vec(); }
  ArrayF64 to_standard() const { return value_.to_standard(); }
  ArrayF64 deep_copy() const { return value_.deep_copy(); }
  ArrayF64 transposed() const { return value_.transposed(); }
  const void* buffer_id() const { return value_.buffer_id(); }

  std::span<double> values_mut() { return mut().values_mut(); }
  void push_row(std::span<const double> row) { mut().push_row(row); }
};

// The element blocks by type: the map's reading members, and its writing ones (every non-const
// lookup and iteration included) forgetting the passes.
class WatchedBlocks : public Watched<BlockMap> {
 public:
  using Watched::Watched;
  using Watched::operator=;
  using iterator = BlockMap::iterator;
  using const_iterator = BlockMap::const_iterator;

  bool empty() const { return value_.empty(); }
  std::size_t size() const { return value_.size(); }
  std::size_t count(ElementType t) const { return value_.count(t); }
  bool contains(ElementType t) const { return value_.contains(t); }
  const ElementBlockBase& at(ElementType t) const { return value_.at(t); }
  const_iterator find(ElementType t) const { return value_.find(t); }
  const_iterator begin() const { return value_.begin(); }
  const_iterator end() const { return value_.end(); }
  BlockMap::const_reverse_iterator rbegin() const { return value_.rbegin(); }
  BlockMap::const_reverse_iterator rend() const { return value_.rend(); }

  ElementBlockBase& at(ElementType t) { return mut().at(t); }
  iterator find(ElementType t) { return mut().find(t); }
  iterator begin() { return mut().begin(); }
  iterator end() { return mut().end(); }
  BlockMap::reverse_iterator rbegin() { return mut().rbegin(); }
  BlockMap::reverse_iterator rend() { return mut().rend(); }
  template <class... A>
  std::pair<iterator, bool> emplace(A&&... a) {
    return mut().emplace(std::forward<A>(a)...);
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(ElementType t, A&&... a) {
    return mut().try_emplace(t, std::forward<A>(a)...);
  }
  template <class V>
  std::pair<iterator, bool> insert_or_assign(ElementType t, V&& v) {
    return mut().insert_or_assign(t, std::forward<V>(v));
  }
  template <class V>
  decltype(auto) insert(V&& v) {
    return mut().insert(std::forward<V>(v));
  }
  template <class K>
  decltype(auto) erase(K&& k) {
    return mut().erase(std::forward<K>(k));
  }
  BlockMap::node_type extract(const_iterator it) { return mut().extract(it); }
  BlockMap::node_type extract(ElementType t) { return mut().extract(t); }
  void clear() { mut().clear(); }
};

}  // namespace velkran::mesh
