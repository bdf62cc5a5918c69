/*
 * Walks one dimension's elements to list their sub-entities, turns them into sorted keys for the
 * key grouping, and extracts those whose mark matches as a new mesh. The constructor sets one
 * Segment per non-empty block and start_, the offsets of each unit's sub-entities. From start_,
 * unit_at, key_at and the marked extraction find their way back from a position to its element.
 * keys() hands out a KeySource whose callback reads the walk itself. marked_subentities builds a
 * walk, marks the first occurrences of equal keys and keeps the matching positions.
 */
#include "tools/subentity_walk.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>

#include "mesh/element_appender.h"
#include "mesh/polyhedron_row.h"
#include "tools/parallel_arrays.h"

namespace velkran::tools {

using element_traits::SubentityRule;

SubentityWalk::SubentityWalk(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim) {
  num_nodes_ = mesh.num_nodes();
  // Holds a refused rule until the earlier blocks have been counted.
  std::exception_ptr refused;
  std::size_t units = 0;
  for (const auto& [type, block] : mesh.element_blocks) {
    // Blocks of another dimension, and empty blocks, get no segment and no units, so their rule is
    // never looked up.
    if (mesh::dimension(type) != src || block.len() == 0) continue;
    Segment s;
    try {
      s.rule = element_traits::subentity_rule(type, codim);
    } catch (const mesh::Stop&) {
      // Elements of earlier blocks that cannot be read stop first, as in a sequential walk.
      refused = std::current_exception();
      break;
    }
    s.first = {type, 0};
    s.conn = &block.connectivity;
    // A regular block keeps a direct pointer to its rows and its row width, so nodes() can slice a
    // row without going through the connectivity.
    if (block.connectivity.is_regular()) {
      const auto& a = block.connectivity.regular();
      s.regular = a.values().data();
      s.width = a.dim(1);
    }
    // Units are numbered across segments: a segment covers units first_unit to first_unit + units
    // - 1.
    s.first_unit = units;
    s.units = block.len();
    units += s.units;
    // max_key_length_ is the longest key any segment can produce and is handed to the KeySource: a
    // table's row width, two for polygon edges, one for vertices, at least five for polyhedron
    // faces.
    switch (s.rule.kind) {
      case SubentityRule::Kind::Table:
        max_key_length_ = std::max(max_key_length_, s.rule.width);
        break;
      case SubentityRule::Kind::PolygonEdges:
        max_key_length_ = std::max<std::size_t>(max_key_length_, 2);
        break;
      case SubentityRule::Kind::PolygonVertices:
        max_key_length_ = std::max<std::size_t>(max_key_length_, 1);
        break;
      case SubentityRule::Kind::PolyhedronFaces:
        max_key_length_ = std::max<std::size_t>(max_key_length_, 5);
        break;
    }
    segments_.push_back(s);
  }
  // start_ gets one entry more than there are units: start_[u] sums the counts of the units before
  // u, and its last entry is occurrences().
  start_ = offsets_of(units, [&](std::size_t u) {
    const Segment& s = segment_of(u);
    return count(s, u - s.first_unit);
  });
  // Rethrown only after counting, which stops on its own at any unreadable element of the earlier
  // blocks.
  if (refused) std::rethrow_exception(refused);
}

// A linear scan over the segments, one per block of the walked dimension, for the last one whose
// first unit is at most `unit`.
const SubentityWalk::Segment& SubentityWalk::segment_of(std::size_t unit) const {
  std::size_t k = 0;
  while (k + 1 < segments_.size() && segments_[k + 1].first_unit <= unit) ++k;
  return segments_[k];
}

// The number of sub-entities of element i of segment s, checking that the rule can read its node
// list. A table row needs at least max_position + 1 nodes and a polygon at least one node, or the
// walk stops.
std::uint64_t SubentityWalk::count(const Segment& s, std::size_t i) const {
  const auto n = nodes(s, i);
  switch (s.rule.kind) {
    case SubentityRule::Kind::Table:
      if (n.size() <= s.rule.max_position) element_traits::stop_index_out_of_range(s.rule.max_position, n.size());
      return s.rule.rows;
    case SubentityRule::Kind::PolygonEdges:
      if (n.empty()) element_traits::stop_index_out_of_range(0, 0);
      return element_traits::polygon_edge_count(n);
    case SubentityRule::Kind::PolygonVertices:
      return n.size();
    case SubentityRule::Kind::PolyhedronFaces: {
      std::uint64_t faces = 0;
      mesh::for_each_polyhedron_face(n, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t>) { ++faces; });
      return faces;
    }
  }
  return 0;
}

// Maps a unit back to its block's type and its index within the block; unit - first_unit is that
// index because every segment starts at index 0.
mesh::ElementId SubentityWalk::element(std::size_t unit) const {
  mesh::check_index(unit, elements(), "element unit");
  const Segment& s = segment_of(unit);
  return {s.first.type, unit - s.first_unit};
}

std::size_t SubentityWalk::unit_at(std::uint64_t pos) const {
  mesh::check_index(pos, occurrences(), "sub-entity position");
  std::size_t k = 0;
  while (k + 1 < segments_.size() && start_[segments_[k + 1].first_unit] <= pos) ++k;
  const Segment& s = segments_[k];
  // Every element of a table segment has exactly rule.rows sub-entities, so the unit follows by
  // division. With rows 4, first unit 10 and start_[10] = 40, pos 47 gives at = 7 and unit 11.
  if (s.rule.kind == SubentityRule::Kind::Table) {
    const std::uint64_t at = pos - start_[s.first_unit];
    // The common row counts divide by a constant (a multiplication), not by a variable.
    switch (s.rule.rows) {
      case 3: return s.first_unit + at / 3;
      case 4: return s.first_unit + at / 4;
      case 6: return s.first_unit + at / 6;
      case 12: return s.first_unit + at / 12;
      default: return s.first_unit + at / s.rule.rows;
    }
  }
  // The last unit of the segment starting at or before pos (units without sub-entities start
  // where their successor does, so they are passed over).
  const auto b = start_.begin() + static_cast<std::ptrdiff_t>(s.first_unit);
  const auto e = b + static_cast<std::ptrdiff_t>(s.units);
  return static_cast<std::size_t>(std::upper_bound(b, e, pos) - start_.begin()) - 1;
}

// Walks only unit u's sub-entities, counting positions from start_[u], and copies the row at pos.
// Sorting it yields the same key keys() produces for that position.
void SubentityWalk::key_at(std::uint64_t pos, std::vector<std::uint64_t>& key) const {
  const std::size_t u = unit_at(pos);
  std::uint64_t at = start_[u];
  key.clear();
  for_each_subentity(u, u + 1, [&](std::size_t, mesh::ElementType, std::span<const std::uint64_t> row) {
    if (at++ == pos) key.assign(row.begin(), row.end());
  });
  std::sort(key.begin(), key.end());
}

namespace {

// Puts the smaller value in a and the larger in b.
void order(std::uint64_t& a, std::uint64_t& b) {
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  a = lo;
  b = hi;
}

// Sorting networks for the keys of edges, triangles and quadrangles, built by the million.
template <std::size_t W>
void sort_key(std::uint64_t (&k)[W]) {
  if constexpr (W == 2) {
    order(k[0], k[1]);
  } else if constexpr (W == 3) {
    // Three compare-and-swaps sort three values: the first two move the largest into k[2], and the
    // last orders the other two.
    order(k[0], k[1]), order(k[1], k[2]), order(k[0], k[1]);
  } else {
    // Five compare-and-swaps sort four values: the first four put the smallest in k[0] and the
    // largest in k[3], and the last orders the middle two.
    order(k[0], k[1]), order(k[2], k[3]), order(k[0], k[2]), order(k[1], k[3]), order(k[1], k[2]);
  }
}

// The keys of elements [b, e) of a regular block whose rule is a table of W-node rows (every row
// already checked long enough by the walk's count).
template <std::size_t W>
void table_keys(const std::uint64_t* rows, std::size_t width, const element_traits::SubentityRule& rule, std::size_t b,
                std::size_t e, KeySink& sink) {
  if (sink.counts_by_first()) {
    // Counting by first values needs each key's smallest value only, not the whole sorted key.
    for (std::size_t i = b; i < e; ++i) {
      const std::uint64_t* nodes = rows + i * width;
      for (std::size_t r = 0; r < rule.rows; ++r) {
        // first is the row's smallest node and all the bitwise OR of its nodes; both go to the
        // sink with the key's length instead of the key itself.
        std::uint64_t first = nodes[rule.positions[r * W]], all = first;
        for (std::size_t j = 1; j < W; ++j) {
          const std::uint64_t v = nodes[rule.positions[r * W + j]];
          first = std::min(first, v);
          all |= v;
        }
        sink.count_key(first, all, W);
      }
    }
    return;
  }
  // Positions r * W to r * W + W - 1 of the rule are the local nodes of row r.
  for (std::size_t i = b; i < e; ++i) {
    const std::uint64_t* nodes = rows + i * width;
    for (std::size_t r = 0; r < rule.rows; ++r) {
      std::uint64_t k[W];
      for (std::size_t j = 0; j < W; ++j) k[j] = nodes[rule.positions[r * W + j]];
      sort_key(k);
      sink.add(std::span<const std::uint64_t>(k, W));
    }
  }
}

}  // namespace

KeySource SubentityWalk::keys() const {
  KeySource source;
  source.start = start_;
  source.max_length = max_key_length_;
  source.value_bound = num_nodes_;
  // Captures this: the callback reads segments_ and the mesh's connectivity, so the KeySource must
  // not outlive the walk. For units [begin, end) it produces their keys in position order, segment
  // by segment.
  source.keys = [this](std::size_t begin, std::size_t end, KeySink& sink) {
    // Reused for every row longer than two, so sorting those rows allocates only when a row
    // outgrows it.
    std::vector<std::uint64_t> large;
    for (const Segment& s : segments_) {
      // The segment's share of [begin, end), turned into local element indices lb to le.
      const std::size_t b = std::max(begin, s.first_unit), e = std::min(end, s.first_unit + s.units);
      if (b >= e) continue;
      const std::size_t lb = b - s.first_unit, le = e - s.first_unit;
      // Regular blocks whose table rows have 2, 3 or 4 nodes go to the unrolled table_keys. Every
      // other segment lists its rows through the rule and sorts each one.
      if (s.regular && s.rule.kind == SubentityRule::Kind::Table && s.rule.width >= 2 && s.rule.width <= 4) {
        switch (s.rule.width) {
          case 2:
            table_keys<2>(s.regular, s.width, s.rule, lb, le, sink);
            continue;
          case 3:
            table_keys<3>(s.regular, s.width, s.rule, lb, le, sink);
            continue;
          default:
            table_keys<4>(s.regular, s.width, s.rule, lb, le, sink);
            continue;
        }
      }
      for (std::size_t i = lb; i < le; ++i) {
        element_traits::for_each_subentity(s.rule, nodes(s, i), [&](mesh::ElementType, std::span<const std::uint64_t> row) {
          // Two-node rows are sorted in place by the network without touching the shared buffer.
          if (row.size() == 2) {
            std::uint64_t k[2] = {row[0], row[1]};
            sort_key(k);
            sink.add(k);
          } else {
            large.assign(row.begin(), row.end());
            std::sort(large.begin(), large.end());
            sink.add(large);
          }
        });
      }
    }
  };
  return source;
}

namespace {

// The first position in [from, to) whose mark has `value` in its `mask` bits, or `to`. Marks are
// read eight at a time: the sub-entities of a boundary are few among all those of the elements.
std::uint64_t next_marked(const std::uint8_t* marks, std::uint64_t from, std::uint64_t to, std::uint8_t mask,
                          std::uint8_t value) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // mask and value are repeated into every byte of a word, so eight marks are compared at once.
  const std::uint64_t m = kOnes * mask, v = kOnes * value;
  std::uint64_t p = from;
  for (; p + 8 <= to; p += 8) {
    std::uint64_t word;
    // memcpy reads the eight bytes without requiring the marks to be aligned.
    std::memcpy(&word, marks + p, 8);
    const std::uint64_t x = (word & m) ^ v;  // a zero byte where the mark matches
    // Sets a high bit where a byte of x is zero, that is where a mark matches; the loop stops at
    // that word. The byte loop below then finds the exact byte and also reads the last fewer than
    // eight marks. With mask 3 and value 1, a mark 5 gives (5 & 3) ^ 1 = 0, a match.
    if ((x - kOnes) & ~x & kHigh) break;
  }
  for (; p < to; ++p) {
    if ((marks[p] & mask) == value) return p;
  }
  return to;
}

}  // namespace

namespace {

mesh::UMeshBase marked_from(const SubentityWalk& walk, const ScratchVector<std::uint8_t>& marks,
                            const mesh::UMeshView& mesh, std::uint8_t mask, std::uint8_t value) {
  // Each chunk [b, e) of units adds its kept sub-entities to its own sink; the rows keep the
  // element's local order, and the result is built over the parent's coordinates.
  return mesh::append_in_parallel(
      walk.elements(), mesh::kMinChunk,
      [&](std::size_t b, std::size_t e, mesh::ElementSink& out) {
        const auto start = walk.start();
        // Only the elements holding a marked position list their sub-entities.
        for (std::size_t u = b; u < e;) {
          // The next matching position from unit u's first to the chunk's end; finding none ends
          // the chunk.
          const std::uint64_t next = next_marked(marks.data(), start[u], start[e], mask, value);
          if (next == start[e]) break;
          // A match past unit u lies in a later unit: upper_bound over start[u + 1] to start[e]
          // finds the last unit starting at or before it, passing over units without sub-entities.
          // With starts 0, 3, 3, 6 and next 4, u becomes 2.
          if (start[u + 1] <= next) {
            u = static_cast<std::size_t>(std::upper_bound(start.begin() + static_cast<std::ptrdiff_t>(u) + 1,
                                                          start.begin() + static_cast<std::ptrdiff_t>(e) + 1, next) -
                                         start.begin()) - 1;
          }
          std::uint64_t pos = start[u];
          // Lists the unit's sub-entities and keeps those whose mark matches, counting positions
          // from start[u].
          walk.for_each_subentity(u, u + 1, [&](std::size_t, mesh::ElementType sub, std::span<const std::uint64_t> row) {
            if ((marks[pos++] & mask) == value) out.add(sub, row);
          });
          ++u;
        }
      },
      mesh.coords);
}

}  // namespace

mesh::UMeshBase marked_subentities(const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim,
                                   std::uint8_t mask, std::uint8_t value) {
  const SubentityWalk walk(mesh, src, codim);
  // The marks come from the keys of this same walk, so a position means the same sub-entity in
  // both.
  return marked_from(walk, mark_first_occurrences(walk.keys()), mesh, mask, value);
}

std::pair<mesh::UMeshBase, std::map<mesh::ElementType, std::vector<std::uint8_t>>> marked_subentities_with_marks(
    const mesh::UMeshView& mesh, mesh::Dimension src, mesh::Dimension codim, std::uint8_t mask, std::uint8_t value) {
  const SubentityWalk walk(mesh, src, codim);
  // The marks are computed once and serve both the kept marks and the mesh.
  const auto marks = mark_first_occurrences(walk.keys());
  // The marks of the kept positions, per sub-entity type in position order: chunk by chunk over
  // the pool, joined in chunk order.
  std::vector<std::map<mesh::ElementType, std::vector<std::uint8_t>>> chunks(
      mesh::chunk_count(walk.elements(), mesh::kMinChunk));
  // Each chunk appends only to its own map, so the chunks write nothing shared.
  mesh::parallel_chunks(walk.elements(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint64_t pos = walk.start()[b];
    walk.for_each_subentity(b, e, [&](std::size_t, mesh::ElementType sub, std::span<const std::uint64_t>) {
      const std::uint8_t mark = marks[pos++];
      if ((mark & mask) == value) chunks[c][sub].push_back(mark);
    });
  });
  std::map<mesh::ElementType, std::vector<std::uint8_t>> kept;
  // Joining the chunks in order keeps each type's list in position order.
  for (const auto& chunk : chunks) {
    for (const auto& [type, list] : chunk) kept[type].insert(kept[type].end(), list.begin(), list.end());
  }
  return {marked_from(walk, marks, mesh, mask, value), std::move(kept)};
}

}  // namespace velkran::tools
