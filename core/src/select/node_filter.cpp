/*
 * Turns a node selection into the candidates it keeps. `filter` picks the case: each region case
 * wraps its shape test in `point_test`, which reads a node's coordinate row and checks its width,
 * and `Ids` builds a test on node numbers. `filter_nodes` lifts the per-node test to whole
 * elements through `filter_candidates`, which makes one decider per candidate type from that
 * type's block. `decide_nodes` then settles each element from its connectivity row.
 */
#include "select/node_filter.h"

#include <algorithm>
#include <span>

#include "select/overloaded.h"
#include "select/region_test.h"

namespace velkran::select {

// Builds the message from the type's printed name; `filter_candidates` calls this when a candidate
// type has no block.
void stop_no_block(mesh::ElementType t) {
  mesh::stop("no block of element type " + std::string(mesh::name(t)) + " in the mesh");
}

namespace node {

namespace {

using mesh::ElementBlockBase;
using mesh::UMeshView;

// From this many ids on, `any_id_in` looks nodes up in a set; below, it scans the list.
constexpr std::size_t kIdSetFrom = 50;

// Walks a node list, polyhedron face separators skipped, until a node decides: with All the first
// failing node fails the element, otherwise the first passing node passes it.
template <bool All, class Passes>
bool decide_nodes(std::span<const std::uint64_t> nodes, bool phed, const Passes& passes) {
  for (const auto n : nodes) {
    if (phed && n == mesh::kFaceSeparator) continue;
    // `passes(n) != All` is the deciding outcome in either mode. Example: nodes {4, 7, 9} with
    // only 7 passing. With All, 4 fails and the element fails at once. Without All, 4 is passed
    // over, 7 passes the element and 9 is never tested.
    if (passes(n) != All) return !All;
  }
  // No node decided, so every tested node agreed with All; an empty node list lands here too.
  return All;
}

template <bool All, class Passes>
ElementIdsSet filter_nodes(const UMeshView& mesh, const ElementIdsSet& candidates, const Passes& passes) {
  return filter_candidates(mesh, candidates, [&](const ElementBlockBase& block) {
    // Computed once per block, not once per element. `passes` is captured by reference and must
    // outlive the filtering, which ends before this function returns.
    const bool phed = block.cell_type == mesh::ElementType::PHED;
    return [&block, phed, &passes](std::uint64_t i) {
      return decide_nodes<All>(block.connectivity.index(i), phed, passes);
    };
  });
}

// The test of one node against a region of width W: its coordinate row, checked first.
template <std::size_t W, class Region>
auto point_test(const UMeshView& mesh, const char* width_message, Region region) {
  return [coords = mesh.coords_view(), width_message, region](std::uint64_t n) {
    const auto row = coords.node(n);
    // Checked on every node tested, before the region reads W values from the row.
    if (row.size() != W) mesh::stop(width_message);
    return region(row.data());
  };
}

template <class Test>
ElementIdsSet all_in(const UMeshView& mesh, const ElementIdsSet& candidates, const Test& test) {
  return filter_nodes<true>(mesh, candidates, test);
}

template <class Test>
ElementIdsSet any_in(const UMeshView& mesh, const ElementIdsSet& candidates, const Test& test) {
  return filter_nodes<false>(mesh, candidates, test);
}

template <class Test>
ElementIdsSet all_or_any_in(bool all, const UMeshView& mesh, const ElementIdsSet& candidates, const Test& test) {
  return all ? all_in(mesh, candidates, test) : any_in(mesh, candidates, test);
}

ElementIdsSet all_id_in(const UMeshView& mesh, const ElementIdsSet& candidates, const IndexSet& ids) {
  // Used for every `all` id selection, however short the list.
  return filter_nodes<true>(mesh, candidates, [&](std::uint64_t n) { return ids.contains(n); });
}

// A short list is scanned for each node.
ElementIdsSet any_id_in(const UMeshView& mesh, const ElementIdsSet& candidates, std::span<const std::uint64_t> ids) {
  // For k ids, each tested node costs up to k comparisons.
  return filter_nodes<false>(mesh, candidates,
                             [&](std::uint64_t n) { return std::find(ids.begin(), ids.end(), n) != ids.end(); });
}

ElementIdsSet any_id_in(const UMeshView& mesh, const ElementIdsSet& candidates, const IndexSet& ids) {
  return filter_nodes<false>(mesh, candidates, [&](std::uint64_t n) { return ids.contains(n); });
}

}  // namespace

ElementIdsSet filter(const NodeSelection& selection, const UMeshView& mesh, const ElementIdsSet& candidates) {
  return std::visit(
      Overloaded{
          [&](const NodeSelection::BBox& s) {
            // BBox and Sphere both require rows of 3 values, Rect and Circle rows of 2.
            const auto test = point_test<3>(mesh, "Coords should have 3 components.",
                                            [&](const double* p) { return in_box<3>(p, s.min, s.max); });
            return all_or_any_in(s.all, mesh, candidates, test);
          },
          [&](const NodeSelection::Rect& s) {
            const auto test = point_test<2>(mesh, "Coords should have 2 components.",
                                            [&](const double* p) { return in_box<2>(p, s.min, s.max); });
            return all_or_any_in(s.all, mesh, candidates, test);
          },
          [&](const NodeSelection::Sphere& s) {
            const auto test = point_test<3>(mesh, "Coords should have N components.",
                                            [&](const double* p) { return in_sphere(p, s.center, s.r); });
            return all_or_any_in(s.all, mesh, candidates, test);
          },
          [&](const NodeSelection::Circle& s) {
            const auto test = point_test<2>(mesh, "Coords should have N components.",
                                            [&](const double* p) { return in_circle(p, s.center, s.r); });
            return all_or_any_in(s.all, mesh, candidates, test);
          },
          [&](const NodeSelection::Ids& s) {
            // The lookup structures are built once per evaluation, the stored list left as it is.
            if (s.all) return all_id_in(mesh, candidates, IndexSet::from_list(s.ids));
            // Example: with `all` off, 10 ids are scanned as they stand, while 50 or more are
            // first put in a set.
            if (s.ids.size() < kIdSetFrom) return any_id_in(mesh, candidates, std::span<const std::uint64_t>(s.ids));
            return any_id_in(mesh, candidates, IndexSet::from_list(s.ids));
          },
      },
      selection.kind);
}

}  // namespace node

}  // namespace velkran::select
