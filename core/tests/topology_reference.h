// The topology rules stated sequentially, one element at a time, with plain standard containers:
// the yardstick for the parallel tools in the tests, with the messy meshes and dimensions they are
// compared at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "element_traits/element_topo.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "tools/src_target_codim.h"
#include "topology_fixtures.h"

namespace velkran::testing::reference {

using namespace velkran::mesh;
using Key = std::vector<std::uint64_t>;

struct Occurrence {
  ElementId element;
  ElementType type;
  std::vector<std::uint64_t> row;
  Key key;
};

// Every sub-entity of every element of dimension src, in visiting order.
inline std::vector<Occurrence> occurrences(const UMeshBase& m, std::optional<Dimension> src,
                                           std::optional<Dimension> target) {
  const auto dims = tools::compute_src_target_codim(m, src, target);
  std::vector<Occurrence> out;
  for (const auto& [type, block] : m.element_blocks) {
    if (dimension(type) != dims.src) continue;
    for (std::size_t i = 0; i < block.len(); ++i) {
      element_traits::for_each_subentity(type, block.connectivity.index(i), dims.codim,
                                         [&](ElementType sub, std::span<const std::uint64_t> row) {
                                           Key key(row.begin(), row.end());
                                           std::sort(key.begin(), key.end());
                                           out.push_back({{type, i}, sub, {row.begin(), row.end()}, key});
                                         });
    }
  }
  return out;
}

inline UMeshBase descending(const UMeshBase& m, std::optional<Dimension> src, std::optional<Dimension> target) {
  const auto all = occurrences(m, src, target);
  UMeshBase out(m.coords);
  std::set<Key> seen;
  for (const auto& o : all) {
    if (seen.insert(o.key).second) out.add_element(o.type, o.row);
  }
  return out;
}

// The boundary, its sub-entities in order of first appearance.
inline UMeshBase boundary(const UMeshBase& m, std::optional<Dimension> src, std::optional<Dimension> target) {
  const auto all = occurrences(m, src, target);
  std::map<Key, std::size_t> count;
  for (const auto& o : all) ++count[o.key];
  UMeshBase out(m.coords);
  for (const auto& o : all) {
    if (count[o.key] == 1) out.add_element(o.type, o.row);
  }
  return out;
}

struct Graph {
  std::vector<ElementId> nodes;
  std::map<ElementId, std::vector<ElementId>> neighbours;  // in order of first addition
  std::map<std::pair<ElementId, ElementId>, Key> weight;  // keyed by the ordered pair
};

inline Graph graph(const UMeshBase& m, std::optional<Dimension> src, std::optional<Dimension> link) {
  const auto dims = tools::compute_src_target_codim(m, src, link);
  const auto all = occurrences(m, src, link);
  Graph g;
  std::map<Key, std::size_t> index;
  std::vector<std::pair<Key, std::vector<ElementId>>> table;
  for (const auto& o : all) {
    auto [it, fresh] = index.emplace(o.key, table.size());
    if (fresh) table.push_back({o.key, {}});
    table[it->second].second.push_back(o.element);
  }
  m.elements_of_dim(dims.src, [&](const Element& e) { g.nodes.push_back({e.type, e.index}); });
  for (const auto& id : g.nodes) g.neighbours[id];
  for (const auto& [key, list] : table) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        const ElementId a = list[i], b = list[j];
        const auto pair = std::minmax(a, b);
        if (!g.weight.contains(pair)) {
          g.neighbours[a].push_back(b);
          if (b != a) g.neighbours[b].push_back(a);
        }
        g.weight[pair] = key;
      }
    }
  }
  return g;
}

// The two-pass search over the graph, word for word.
inline std::vector<std::vector<ElementId>> components(const Graph& g) {
  std::set<ElementId> discovered, finished;
  std::vector<ElementId> finishing;
  for (const auto& root : g.nodes) {
    if (discovered.contains(root)) continue;
    std::vector<ElementId> stack{root};
    while (!stack.empty()) {
      const ElementId u = stack.back();
      if (!discovered.contains(u)) {
        discovered.insert(u);
        for (const auto& v : g.neighbours.at(u)) {
          if (!discovered.contains(v)) stack.push_back(v);
        }
      } else {
        stack.pop_back();
        if (finished.insert(u).second) finishing.push_back(u);
      }
    }
  }
  discovered.clear();
  std::vector<std::vector<ElementId>> out;
  for (auto it = finishing.rbegin(); it != finishing.rend(); ++it) {
    if (discovered.contains(*it)) continue;
    std::vector<ElementId> component, stack{*it};
    while (!stack.empty()) {
      const ElementId u = stack.back();
      stack.pop_back();
      if (discovered.contains(u)) continue;
      discovered.insert(u);
      for (const auto& v : g.neighbours.at(u)) {
        if (!discovered.contains(v)) stack.push_back(v);
      }
      component.push_back(u);
    }
    out.push_back(component);
  }
  return out;
}

}  // namespace velkran::testing::reference

namespace velkran::testing {

inline const std::vector<MessyMesh> kMessyMeshes = {
    {"Surface", 1, 3000, 1500, 0, 3000, false},
    {"WithPolyhedra", 2, 2000, 600, 0, 1000, true},
    // Enough keys for many partitions and chunks.
    {"Large", 3, 20000, 12000, 0, 12000, false},
    // Every node below 2000 of 200000: the keys crowd into the first range of node numbers.
    {"NodesCrowdedLow", 4, 8000, 2000, 0, 200000, false},
    // Node numbers past 2^32 and past the coordinate rows.
    {"WideNodeNumbers", 5, 2000, 900, std::uint64_t{1} << 33, 100, false},
};

// The source and target (or link) dimensions the tools are compared at, refused ones included.
inline const std::vector<std::pair<std::optional<Dimension>, std::optional<Dimension>>> kDimensionPairs = {
    {std::nullopt, std::nullopt}, {std::nullopt, Dimension::D0}, {Dimension::D2, std::nullopt},
    {Dimension::D2, Dimension::D0}, {Dimension::D3, Dimension::D1}, {Dimension::D3, Dimension::D0},
    {Dimension::D1, std::nullopt}, {Dimension::D2, Dimension::D2},
};

// Runs `reference` once and `tool` at pool sizes 1, 2 and 8: each run must pass check(result,
// expected), or stop with the reference's message when the reference stops.
template <class Reference, class Tool, class Check>
void expect_like_reference(Reference&& reference, Tool&& tool, Check&& check) {
  std::string stopped;
  std::optional<decltype(reference())> expected;
  try {
    expected.emplace(reference());
  } catch (const Stop& s) {
    stopped = s.what();
  }
  for (const std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE("pool size " + std::to_string(threads));
    with_pool_size(threads, [&] {
      if (expected) {
        check(tool(), *expected);
      } else {
        EXPECT_EQ(stop_text([&] { tool(); }), stopped);
      }
    });
  }
}

}  // namespace velkran::testing
