// Conservative P0 rows in three dimensions. Three passes over the target cells' boxes:
//   1. mark the source cells that some target cell's padded box meets;
//   2. build the polyhedron and face planes of each marked source cell, once, in parallel;
//   3. per target cell, the overlap volume with each candidate.
// Only marked cells are built, so a source cell that no target comes near is never read, as if
// the polyhedra were built lazily on first use.
#include <atomic>

#include "element_traits/element_geo.h"
#include "geometry/polyhedron.h"
#include "geometry/polyhedron_overlap.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"
#include "tools/transfer/conservative_p0.h"
#include "tools/transfer/overlap_sweep.h"

namespace velkran::tools::transfer::conservative_p0 {

using mesh::ElementType;

namespace {

// Overlap volumes at or below this (times the target's volume when below 1) are rounding noise.
constexpr double kMinVolume = 1e-16;
// Query boxes grow by this fraction of the coordinates' magnitude (at least of 1).
constexpr double kQueryPad3 = 1e-12;

bool is_cell3(ElementType t) { return t >= ElementType::TET4 && t <= ElementType::PHED; }

// The points of an element's node list, face separators skipped, without building a list.
struct NodePoints {
  const mesh::Element& e;
  struct Iterator {
    const mesh::Element* e;
    std::size_t k;
    void skip() {
      while (k < e->nodes.size() && e->nodes[k] == mesh::kFaceSeparator) ++k;
    }
    geometry::Point3 operator*() const { return element_traits::node_point3(*e, k); }
    Iterator& operator++() {
      ++k;
      skip();
      return *this;
    }
    bool operator!=(const Iterator& o) const { return k != o.k; }
  };
  Iterator begin() const {
    Iterator it{&e, 0};
    it.skip();
    return it;
  }
  Iterator end() const { return {&e, e.nodes.size()}; }
};

struct Scratch3 {
  std::vector<overlap::Candidate> hits;
  geometry::PolyhedronSet target;
  geometry::OverlapBuffers buffers;
};

}  // namespace

Rows build_overlap_3d(const mesh::UMeshView& source, const mesh::UMeshView& target, const SourceNumbering& numbering) {
  const mesh::Coords target_coords = target.coords_view();
  const mesh::Coords source_coords = source.coords_view();
  element_traits::require_coordinate_width(target_coords, 3);
  const SpatialIndex3 index = bvh3(source);
  const overlap::SourceCells cells(source, numbering);

  // 1. The source cells some target cell may overlap.
  std::vector<std::uint8_t> needed(numbering.n_src, 0);
  for (const auto& [type, block] : target.element_blocks) {
    if (!is_cell3(type)) continue;
    mesh::parallel_for(block.len(), [&](std::size_t i) {
      const mesh::Element e = block.element(target_coords, i);
      SpatialIndex3::Point lo, hi;
      if (!overlap::padded_box<3>(NodePoints{e}, kQueryPad3, lo, hi)) return;
      index.for_each_in_bounds(lo, hi, [&](const ElementBbox<3>& b) {
        if (!is_cell3(b.type)) return;
        const std::uint64_t n = cells.number(b.type, b.index);
        mesh::check_index(n, needed.size(), "source cell");
        std::atomic_ref<std::uint8_t>(needed[n]).store(1, std::memory_order_relaxed);
      });
    });
  }

  // 2. Their polyhedra, numbered as the source cells.
  struct NumberedBlock {
    std::uint64_t offset;
    const mesh::ElementBlockBase* block;
  };
  std::vector<NumberedBlock> numbered;
  for (const auto& [t, offset] : numbering.offsets) numbered.push_back({offset, &cells.block(t)});
  std::vector<geometry::PolyhedronSet> pieces(mesh::chunk_count(numbering.n_src, mesh::kMinChunk));
  mesh::parallel_chunks(numbering.n_src, mesh::kMinChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t b = 0;
    for (std::size_t n = begin; n < end; ++n) {
      if (!needed[n]) {
        pieces[c].push_empty();
        continue;
      }
      while (b + 1 < numbered.size() && numbered[b + 1].offset <= n) ++b;
      const auto& nb = numbered[b];
      pieces[c].push(element_traits::to_polyhedron(nb.block->element(source_coords, n - nb.offset)));
    }
  });
  geometry::PolyhedronSet polyhedra;
  for (const auto& p : pieces) polyhedra.append(p);
  pieces.clear();

  // 3. The rows.
  Rows out;
  for (const auto& [type, block] : target.element_blocks) {
    if (!is_cell3(type)) continue;
    RowSparse rows = overlap::build_rows<Scratch3>(block.len(), [&](std::size_t i, Scratch3& s, overlap::Entries& entries) {
      const geometry::Polyhedron t = element_traits::to_polyhedron(block.element(target_coords, i));
      const double measure = t.volume();
      if (!(measure > 0.0)) return measure;
      SpatialIndex3::Point lo, hi;
      if (!overlap::padded_box<3>(t.points, kQueryPad3, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TET4, ElementType::PHED, s.hits);
      if (s.hits.empty()) return measure;
      s.target.clear();
      s.target.push(t);
      const geometry::PolyhedronView tv = s.target.view(0);
      const double threshold = overlap::drop_threshold(kMinVolume, measure);
      for (const auto& c : s.hits) {
        const std::uint64_t n = cells.number(c.type, c.index);
        mesh::check_index(n, polyhedra.size(), "source polyhedron");
        if (!polyhedra.filled(n)) mesh::stop("a candidate source cell has no polyhedron");
        const double volume = geometry::overlap_volume(tv, polyhedra.view(n), s.buffers);
        if (volume > threshold) entries.add(n, volume);
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
