// The consistency check every reader runs on a mesh it built, and every call that follows node
// numbers runs on a mesh that changed, over 1M cells: a QUAD4 block (regular connectivity), a
// PGON block and a PHED block (poly connectivity, face separators in the data). The mesh is
// changed before every timed check, so each one scans it, on the pool and on one thread. The peer
// is one plain pass summing the same node numbers on one thread: the check should cost about one
// read of the connectivity, so its one-thread ratio to the peer stays near 1. Also printed: the
// check of a mesh that has not changed since it passed (remembered, goal: no scan at all).
#include <cstdio>
#include <numeric>
#include <vector>

#include "bench_timer.h"
#include "mesh/indirect_index.h"
#include "mesh/mesh_check.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"

using namespace velkran::mesh;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kSide = 1000;  // a kSide x kSide grid of cells
constexpr std::size_t kNodes = (kSide + 1) * (kSide + 1);

// The four corners of every cell of the grid, row by row.
ArrayBuffer<std::uint64_t> quad_nodes() {
  ArrayBuffer<std::uint64_t> nodes;
  nodes.reserve(4 * kSide * kSide);
  for (std::size_t j = 0; j < kSide; ++j) {
    for (std::size_t i = 0; i < kSide; ++i) {
      const std::uint64_t a = j * (kSide + 1) + i;
      nodes.insert(nodes.end(), {a, a + 1, a + kSide + 2, a + kSide + 1});
    }
  }
  return nodes;
}

ArrayU64 offsets_every(std::size_t n, std::size_t step) {
  ArrayBuffer<std::uint64_t> offsets(n);
  for (std::size_t i = 0; i < n; ++i) offsets[i] = (i + 1) * step;
  return ArrayU64(Shape{n}, std::move(offsets));
}

// Each cell as a PHED of two faces: the quad, then the same quad reversed.
ArrayBuffer<std::uint64_t> phed_nodes(const ArrayBuffer<std::uint64_t>& quads) {
  ArrayBuffer<std::uint64_t> data;
  data.reserve(quads.size() / 4 * 9);
  for (std::size_t c = 0; c < quads.size(); c += 4) {
    data.insert(data.end(), {quads[c], quads[c + 1], quads[c + 2], quads[c + 3], kFaceSeparator, quads[c + 3],
                             quads[c + 2], quads[c + 1], quads[c]});
  }
  return data;
}

void report(const char* label, UMeshBase& mesh, const ArrayBuffer<std::uint64_t>& nodes) {
  bool sound = true;
  // Any writing access makes the mesh forget what it passed; this one changes nothing else.
  const auto changed_then_checked = [&] {
    (void)mesh.coords.mut();
    sound = sound && !check_mesh(mesh).has_value();
  };
  const double pool = best_seconds(7, changed_then_checked);
  double one = 0;
  with_pool_size(1, [&] { one = best_seconds(7, changed_then_checked); });
  const double remembered = best_seconds(7, [&] { sound = sound && !check_mesh(mesh).has_value(); });
  volatile std::uint64_t sink = 0;
  const double peer = best_seconds(7, [&] { sink = sink + std::accumulate(nodes.begin(), nodes.end(), std::uint64_t{0}); });
  std::printf("mesh_check %s 1M cells: %.2f ms (%zu threads), %.2f ms (1 thread), %.2fx a plain sum of the node numbers "
              "(1 thread); unchanged since it passed: %.4f ms%s\n",
              label, pool * 1e3, pool_size(), one * 1e3, one / peer, remembered * 1e3, sound ? "" : " (REPORTED A PROBLEM)");
}

}  // namespace

int main() {
  const std::size_t cells = kSide * kSide;
  const auto quads = quad_nodes();

  UMeshBase regular(ArrayF64(Shape{kNodes, 2}));
  regular.element_blocks.emplace(ElementType::QUAD4,
                                 ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{cells, 4}, quads)));
  report("QUAD4", regular, quads);

  UMeshBase polygons(ArrayF64(Shape{kNodes, 2}));
  polygons.element_blocks.emplace(
      ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64(Shape{quads.size()}, quads),
                                                    offsets_every(cells, 4)));
  report("PGON", polygons, quads);

  const auto phed = phed_nodes(quads);
  UMeshBase polyhedra(ArrayF64(Shape{kNodes, 2}));
  polyhedra.element_blocks.emplace(
      ElementType::PHED,
      ElementBlockBase::new_poly(ElementType::PHED, ArrayU64(Shape{phed.size()}, phed), offsets_every(cells, 9)));
  report("PHED", polyhedra, phed);
  return 0;
}
