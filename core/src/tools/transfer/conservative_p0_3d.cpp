// Conservative P0 rows in three dimensions. Three passes over the target cells' boxes:
//   1. mark the source cells that some target cell's padded box meets;
//   2. build each marked source cell, once, in parallel;
//   3. per target cell, the overlap volume with each candidate.
// Only marked cells are built, so a source cell that no target comes near is never read, as if
// the polyhedra were built lazily on first use.
//
// A cell is the region its fan surface bounds (element_traits/fan_surface.h). One that is convex
// with planar faces is built as its polyhedron with face planes, and overlaps another such by
// cutting the smaller of the two by the planes of the larger (geometry/polyhedron_overlap.h); any
// other is built as the signed tetrahedra of its fan surface, and its target measure is the
// volume that surface bounds. For a convex cell with planar faces the two agree.
//
// Every cell is built relative to its first point, and each pair meets in the frame of its
// smaller cell (geometry/polyhedron_overlap.h says how cells of like size meet): coordinates far
// from the origin (projected ones, say) lose nothing before the geometry starts, a small cell
// keeps the rounding of its own size next to a large one, and the planes of a face that two cells
// share come into that frame the same from both. Overlaps are
// dropped as noise only below 1e-16 of the smaller cell's volume.
#include <atomic>

#include "element_traits/element_geo.h"
#include "element_traits/fan_surface.h"
#include "geometry/polyhedron.h"
#include "geometry/polyhedron_overlap.h"
#include "mesh/stop.h"
#include "tools/spatial_index.h"
#include "tools/transfer/conservative_p0.h"
#include "tools/transfer/overlap_sweep.h"

namespace velkran::tools::transfer::conservative_p0 {

using mesh::ElementType;

namespace {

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

// Cells built for overlaps, numbered: each either a convex polyhedron with planar faces (a slot
// of `polyhedra`) or a range of signed tetrahedra (its polyhedron slot empty), both relative to
// the cell's frame, at its first point.
struct Cells {
  geometry::PolyhedronSet polyhedra;
  std::vector<geometry::Frame3> frames;  // one per cell
  std::vector<double> volumes;           // one per cell
  std::vector<geometry::SignedTetrahedron> tetrahedra;
  std::vector<std::uint64_t> tetrahedra_end;  // one per cell
  geometry::VolumeBuffers volume_buffers;     // scratch

  std::size_t size() const { return tetrahedra_end.size(); }
  bool convex(std::size_t i) const { return polyhedra.filled(i); }
  geometry::TetrahedraView cell_tetrahedra(std::size_t i) const {
    const std::uint64_t begin = i == 0 ? 0 : tetrahedra_end[i - 1];
    return {std::span<const geometry::SignedTetrahedron>(tetrahedra).subspan(begin, tetrahedra_end[i] - begin), frames[i]};
  }
  // Adds the cell and returns its volume: the polyhedron's when it is convex with planar faces,
  // the fan surface's otherwise.
  double push(const mesh::Element& e) {
    const geometry::Polyhedron p = element_traits::to_polyhedron(e);
    polyhedra.push(p);
    const geometry::Frame3 frame = polyhedra.view(polyhedra.size() - 1).frame;
    frames.push_back(frame);
    double volume = 0.0;
    if (geometry::convex_with_planar_faces(polyhedra.view(polyhedra.size() - 1))) {
      volume = p.volume(volume_buffers);
    } else {
      polyhedra.pop();
      polyhedra.push_empty();
      volume = element_traits::fan_tetrahedra(e, tetrahedra, frame.origin());
    }
    tetrahedra_end.push_back(tetrahedra.size());
    volumes.push_back(volume);
    return volume;
  }
  void push_empty() {
    polyhedra.push_empty();
    frames.emplace_back();
    volumes.push_back(0.0);
    tetrahedra_end.push_back(tetrahedra.size());
  }
  // Takes the cells of every piece, in order, each piece freed once taken: the lists are sized
  // once, so that the cells are never held twice over.
  void join(std::vector<Cells>& pieces) {
    geometry::PolyhedronSet::Sizes sizes;
    std::size_t cells = 0, tets = 0;
    for (const auto& p : pieces) {
      sizes += p.polyhedra.sizes();
      cells += p.size();
      tets += p.tetrahedra.size();
    }
    polyhedra.reserve(sizes);
    frames.reserve(cells);
    volumes.reserve(cells);
    tetrahedra_end.reserve(cells);
    tetrahedra.reserve(tets);
    for (auto& p : pieces) {
      append(p);
      p = Cells();
    }
  }
  void append(const Cells& other) {
    polyhedra.append(other.polyhedra);
    frames.insert(frames.end(), other.frames.begin(), other.frames.end());
    volumes.insert(volumes.end(), other.volumes.begin(), other.volumes.end());
    const std::uint64_t shift = tetrahedra.size();
    tetrahedra.insert(tetrahedra.end(), other.tetrahedra.begin(), other.tetrahedra.end());
    for (const auto end : other.tetrahedra_end) tetrahedra_end.push_back(end + shift);
  }
  void clear() {
    polyhedra.clear();
    frames.clear();
    volumes.clear();
    tetrahedra.clear();
    tetrahedra_end.clear();
  }
};

struct Scratch3 {
  std::vector<overlap::Candidate> hits;
  Cells target;
  geometry::ClippingTetrahedra target_tetrahedra;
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
      if (!overlap::padded_box<3>(NodePoints{e}, lo, hi)) return;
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
  std::vector<Cells> pieces(mesh::chunk_count(numbering.n_src, mesh::kMinChunk));
  mesh::parallel_chunks(numbering.n_src, mesh::kMinChunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
    std::size_t b = 0;
    for (std::size_t n = begin; n < end; ++n) {
      if (!needed[n]) {
        pieces[c].push_empty();
        continue;
      }
      while (b + 1 < numbered.size() && numbered[b + 1].offset <= n) ++b;
      const auto& nb = numbered[b];
      pieces[c].push(nb.block->element(source_coords, n - nb.offset));
    }
  });
  Cells sources;
  sources.join(pieces);
  pieces.clear();

  // 3. The rows.
  Rows out;
  for (const auto& [type, block] : target.element_blocks) {
    if (!is_cell3(type)) continue;
    RowSparse rows = overlap::build_rows<Scratch3>(block.len(), [&](std::size_t i, Scratch3& s, overlap::Entries& entries) {
      const mesh::Element e = block.element(target_coords, i);
      s.target.clear();
      const double measure = s.target.push(e);
      if (!(measure > 0.0)) return measure;
      SpatialIndex3::Point lo, hi;
      if (!overlap::padded_box<3>(NodePoints{e}, lo, hi)) return measure;
      overlap::gather_candidates(index, lo, hi, ElementType::TET4, ElementType::PHED, s.hits);
      if (s.hits.empty()) return measure;
      const bool target_convex = s.target.convex(0);
      const geometry::PolyhedronView tv = s.target.polyhedra.view(0);
      const geometry::TetrahedraView target_tetrahedra = s.target.cell_tetrahedra(0);
      if (!target_convex) s.target_tetrahedra.assign(target_tetrahedra);
      for (const auto& c : s.hits) {
        const std::uint64_t n = cells.number(c.type, c.index);
        mesh::check_index(n, sources.size(), "source cell");
        if (!needed[n]) mesh::stop("a candidate source cell has no polyhedron");
        double volume = 0.0;
        if (sources.convex(n)) {
          const geometry::PolyhedronView sv = sources.polyhedra.view(n);
          volume = target_convex ? geometry::overlap_volume(tv, sv, s.buffers)
                                 : geometry::overlap_volume(s.target_tetrahedra, sv, s.buffers);
        } else {
          const geometry::TetrahedraView st = sources.cell_tetrahedra(n);
          volume = target_convex ? geometry::overlap_volume(st, tv, s.buffers)
                                 : geometry::overlap_volume(s.target_tetrahedra, st, s.buffers);
        }
        const double threshold = overlap::drop_threshold(geometry::kVolumeNoiseFraction, measure, sources.volumes[n]);
        if (volume > threshold) entries.add(n, volume);
      }
      return measure;
    });
    out.emplace_back(type, std::move(rows));
  }
  return out;
}

}  // namespace velkran::tools::transfer::conservative_p0
