#include "modify/crack.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "element_traits/element_topo.h"
#include "element_traits/sorted_key_index.h"
#include "element_traits/sorted_vec_key.h"
#include "mesh/element_appender.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "select/select_ids.h"
#include "select/selection.h"
#include "tools/src_target_codim.h"
#include "tools/subentity_walk.h"

namespace velkran::modify {

namespace {

using element_traits::SortedKeyIndex;
using element_traits::SortedVecKey;
using mesh::Dimension;
using mesh::ElementId;
using mesh::ElementType;
using mesh::UMeshBase;

constexpr std::size_t kNone = ~std::size_t{0};

std::size_t type_slot(ElementType t) { return static_cast<std::size_t>(t); }

// Numbers the elements of a mesh 0, 1, ... across its blocks in element order, so that
// per-element tables are flat arrays.
class Serials {
 public:
  explicit Serials(const UMeshBase& m) {
    for (const auto t : mesh::kAllElementTypes) {
      first_[type_slot(t)] = total_;
      if (const auto* b = m.block(t)) total_ += b->len();
    }
  }
  std::size_t of(ElementId id) const { return first_[type_slot(id.type)] + id.index; }
  std::size_t size() const { return total_; }

 private:
  std::array<std::size_t, mesh::kAllElementTypes.size()> first_{};
  std::size_t total_ = 0;
};

// Every distinct face of the cells, once, in order of first appearance, with the cells that hold
// it: face f's are cells[start[f] .. start[f + 1]), in element order (a cell listing the face
// twice is there twice).
struct Faces {
  UMeshBase mesh;
  // Face-mesh element (type, i) is face number key_of[type][i].
  std::array<std::vector<std::size_t>, mesh::kAllElementTypes.size()> key_of;
  std::vector<std::size_t> start;
  std::vector<ElementId> cells;

  std::size_t size() const { return start.size() - 1; }
  std::span<const ElementId> cells_of(std::size_t f) const {
    return std::span<const ElementId>(cells).subspan(start[f], start[f + 1] - start[f]);
  }
};

Faces collect_faces(const UMeshBase& sub, const tools::SrcTargetCodim& dims) {
  Faces out{UMeshBase(sub.coords), {}, {0}, {}};
  mesh::ElementAppender faces;
  const tools::SubentityWalk walk(sub, dims.src, dims.codim);
  SortedKeyIndex keys;
  // An inner face has two cells.
  keys.reserve(walk.occurrences() / 2 + 1);
  std::vector<std::size_t> face_at;  // the face of every occurrence, in walk order
  face_at.reserve(walk.occurrences());
  walk.for_each_subentity(0, walk.elements(), [&](std::size_t, ElementType t, std::span<const std::uint64_t> row) {
    const auto [f, fresh] = keys.insert(SortedVecKey(row));
    if (fresh) {
      faces.add(t, row);
      out.key_of[type_slot(t)].push_back(f);
      out.start.push_back(0);
    }
    ++out.start[f + 1];
    face_at.push_back(f);
  });
  out.mesh = std::move(faces).finish(sub.coords);
  std::partial_sum(out.start.begin(), out.start.end(), out.start.begin());
  out.cells.resize(face_at.size());
  std::vector<std::size_t> fill(out.start.begin(), out.start.end() - 1);
  const auto start = walk.start();
  for (std::size_t u = 0; u < walk.elements(); ++u) {
    const ElementId cell = walk.element(u);
    for (std::uint64_t pos = start[u]; pos < start[u + 1]; ++pos) out.cells[fill[face_at[pos]]++] = cell;
  }
  return out;
}

// The cells joined through their faces: every two cells of a face, save the pairs the cut parts
// (the two cells of a cut face), which stay apart even where they share another face. Indexed by
// serial; each cell's list is ascending, every neighbour once.
class Joins {
 public:
  // parting[f]: whether face f is a cut face of exactly two cells.
  Joins(const Faces& faces, const Serials& serials, const std::vector<bool>& parting) : start_(serials.size() + 1, 0) {
    // f(a, {b, parting}) and f(b, {a, parting}) for every two different cells a, b of a face.
    const auto each_pair = [&](auto&& f) {
      for (std::size_t k = 0; k < faces.size(); ++k) {
        const auto cells = faces.cells_of(k);
        for (std::size_t i = 0; i < cells.size(); ++i) {
          for (std::size_t j = i + 1; j < cells.size(); ++j) {
            if (cells[i] == cells[j]) continue;
            f(cells[i], Link{cells[j], parting[k]});
            f(cells[j], Link{cells[i], parting[k]});
          }
        }
      }
    };
    each_pair([&](ElementId a, const Link&) { ++start_[serials.of(a) + 1]; });
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    std::vector<Link> links(start_.back());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    each_pair([&](ElementId a, const Link& l) { links[fill[serials.of(a)]++] = l; });
    // Sorted, a parted link comes last among the links to one cell.
    others_.reserve(links.size());
    std::size_t from = 0;
    for (std::size_t c = 0; c < serials.size(); ++c) {
      const auto first = links.begin() + static_cast<std::ptrdiff_t>(from);
      const auto last = links.begin() + static_cast<std::ptrdiff_t>(start_[c + 1]);
      from = start_[c + 1];
      start_[c] = others_.size();
      std::sort(first, last);
      for (auto it = first; it != last; ++it) {
        if (!it->parted && (std::next(it) == last || std::next(it)->other != it->other)) others_.push_back(it->other);
      }
    }
    start_.back() = others_.size();
  }

  std::span<const ElementId> of(std::size_t serial) const {
    return std::span<const ElementId>(others_).subspan(start_[serial], start_[serial + 1] - start_[serial]);
  }

 private:
  struct Link {
    ElementId other;
    bool parted;
    auto operator<=>(const Link&) const = default;
  };

  std::vector<std::size_t> start_;
  std::vector<ElementId> others_;
};

// Position of node n among the sorted cut nodes, or kNone.
std::size_t position(std::span<const std::uint64_t> cut_nodes, std::uint64_t n) {
  const auto it = std::lower_bound(cut_nodes.begin(), cut_nodes.end(), n);
  return it != cut_nodes.end() && *it == n ? static_cast<std::size_t>(it - cut_nodes.begin()) : kNone;
}

// For every cut node, the sub-mesh elements of every dimension whose row holds it, each once,
// in element order (so ascending, and searchable by ElementId).
class AroundNodes {
 public:
  AroundNodes(const UMeshBase& sub, std::span<const std::uint64_t> cut_nodes) : start_(cut_nodes.size() + 1, 0) {
    // Two passes over the rows: count, then place. `last` drops a node listed twice in one row.
    std::vector<std::size_t> last(cut_nodes.size(), kNone);
    const auto walk = [&](auto&& f) {
      std::fill(last.begin(), last.end(), kNone);
      std::size_t serial = 0;
      for (const auto& [t, block] : sub.element_blocks) {
        std::uint64_t i = 0;
        block.connectivity.for_each([&](std::span<const std::uint64_t> row) {
          for (const auto n : row) {
            const std::size_t p = position(cut_nodes, n);
            if (p == kNone || last[p] == serial) continue;
            last[p] = serial;
            f(p, ElementId{t, i});
          }
          ++i;
          ++serial;
        });
      }
    };
    walk([&](std::size_t p, ElementId) { ++start_[p + 1]; });
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    elements_.resize(start_.back());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    walk([&](std::size_t p, ElementId id) { elements_[fill[p]++] = id; });
  }

  std::span<const ElementId> of(std::size_t p) const {
    return std::span<const ElementId>(elements_).subspan(start_[p], start_[p + 1] - start_[p]);
  }

 private:
  std::vector<std::size_t> start_;
  std::vector<ElementId> elements_;
};

bool holds_all(std::span<const std::uint64_t> cell, std::span<const std::uint64_t> nodes) {
  return std::all_of(nodes.begin(), nodes.end(), [&](std::uint64_t n) {
    return n == mesh::kFaceSeparator || std::find(cell.begin(), cell.end(), n) != cell.end();
  });
}

// For every sub-mesh element below the cell dimension, the first cell (element order) whose row
// holds all its nodes, found among the cells around one of its cut nodes (a cell holding all its
// nodes holds that one too). Indexed by serial; cells and elements without such a cell get none.
std::vector<std::optional<ElementId>> host_cells(const UMeshBase& sub, Dimension cell_dim,
                                                 std::span<const std::uint64_t> cut_nodes, const AroundNodes& around,
                                                 const Serials& serials) {
  std::vector<std::optional<ElementId>> hosts(serials.size());
  for (const auto& [t, block] : sub.element_blocks) {
    if (mesh::dimension(t) == cell_dim) continue;
    std::uint64_t i = 0;
    block.connectivity.for_each([&](std::span<const std::uint64_t> row) {
      const ElementId e{t, i++};
      std::size_t p = kNone;
      for (const auto n : row) {
        if ((p = position(cut_nodes, n)) != kNone) break;
      }
      if (p == kNone) return;
      for (const ElementId c : around.of(p)) {
        if (mesh::dimension(c.type) != cell_dim) continue;
        if (holds_all(sub.block(c.type)->connectivity.index(c.index), row)) {
          hosts[serials.of(e)] = c;
          return;
        }
      }
    });
  }
  return hosts;
}

// Union-find over the elements around one node, reused from node to node.
class Partition {
 public:
  void reset(std::size_t n) {
    parent_.resize(n);
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

std::vector<std::optional<ElementId>> find_equals(const mesh::UMeshView& a, const mesh::UMeshView& b) {
  std::array<bool, 4> wanted{};
  for (const auto& [t, block] : b.element_blocks) wanted[mesh::to_int(mesh::dimension(t))] = true;

  SortedKeyIndex keys;
  std::vector<ElementId> owner;  // the element of each key
  for (const auto& [t, block] : a.element_blocks) {
    if (!wanted[mesh::to_int(mesh::dimension(t))]) continue;
    const auto& conn = block.connectivity;
    const auto block_keys =
        mesh::parallel_map<SortedVecKey>(block.len(), [&](std::size_t i) { return SortedVecKey(conn.index(i)); });
    for (std::size_t i = 0; i < block_keys.size(); ++i) {
      if (keys.insert(block_keys[i]).second) owner.push_back({t, i});
    }
  }

  std::vector<std::optional<ElementId>> found;
  for (const auto& [t, block] : b.element_blocks) {
    block.connectivity.for_each([&](std::span<const std::uint64_t> row) {
      const auto k = keys.find(SortedVecKey(row));
      found.push_back(k ? std::optional<ElementId>(owner[*k]) : std::nullopt);
    });
  }
  return found;
}

UMeshBase crack(UMeshBase mesh, const mesh::UMeshView& cut) {
  const std::vector<std::uint64_t> cut_nodes = cut.used_nodes();

  // Only the elements touching the cut take part; `sub` shares the mesh's nodes and element i of
  // type t in it is element ids[t][i] of the mesh.
  const mesh::ElementIds ids =
      select::select_ids(mesh, select::Selection(select::NodeSelection{select::NodeSelection::Ids{false, cut_nodes}}));
  const UMeshBase sub = mesh.extract(ids, false);
  const tools::SrcTargetCodim dims = tools::compute_src_target_codim(sub, std::nullopt, std::nullopt);

  // Every cut element must be a face of those cells; a face between exactly two of them parts
  // them. A face on the border (one cell) or where three or more cells meet parts nothing.
  const Faces faces = collect_faces(sub, dims);
  std::vector<bool> parting(faces.size(), false);
  for (const auto& located : find_equals(faces.mesh, cut)) {
    if (!located) mesh::stop(kCutNotFound);
    const std::size_t f = faces.key_of[type_slot(located->type)][located->index];
    parting[f] = faces.cells_of(f).size() == 2;
  }
  const Serials serials(sub);
  const Joins joins(faces, serials, parting);
  const AroundNodes around(sub, cut_nodes);
  const auto hosts = host_cells(sub, dims.src, cut_nodes, around, serials);

  // The nodes are read from the coordinates as they were: `sub` keeps the original array while
  // appending to the mesh's copies it.
  const mesh::Coords original = sub.coords_view();
  std::uint64_t next = mesh.num_nodes();
  Partition partition;
  std::vector<std::size_t> group_of_root;
  std::vector<double> row;
  for (std::size_t p = 0; p < cut_nodes.size(); ++p) {
    const std::uint64_t n = cut_nodes[p];
    const auto elements = around.of(p);
    const auto local = [&](ElementId id) {
      const auto it = std::lower_bound(elements.begin(), elements.end(), id);
      return it != elements.end() && *it == id ? static_cast<std::size_t>(it - elements.begin()) : kNone;
    };
    const auto is_cell = [&](std::size_t i) { return mesh::dimension(elements[i].type) == dims.src; };

    partition.reset(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (is_cell(i)) {
        for (const ElementId other : joins.of(serials.of(elements[i]))) {
          const std::size_t k = local(other);
          if (k != kNone) partition.unite(i, k);
        }
      } else if (const auto& host = hosts[serials.of(elements[i])]) {
        const std::size_t k = local(*host);
        if (k != kNone) partition.unite(i, k);
      }
    }

    // Groups numbered by their first cell, then the groups without a cell; group 0 keeps n.
    group_of_root.assign(elements.size(), kNone);
    std::size_t groups = 0;
    const auto number = [&](std::size_t i) {
      std::size_t& g = group_of_root[partition.find(i)];
      if (g == kNone) g = groups++;
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (is_cell(i)) number(i);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (!is_cell(i)) number(i);
    }
    if (groups < 2) continue;

    const auto coord = original.node(n);
    row.assign(coord.begin(), coord.end());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::size_t g = group_of_root[partition.find(i)];
      if (g == 0) continue;
      const ElementId e = elements[i];
      const auto nodes = mesh.element_mut({e.type, ids.ids.at(e.type).at(e.index)}).nodes;
      std::replace(nodes.begin(), nodes.end(), n, next + (g - 1));
    }
    for (std::size_t g = 1; g < groups; ++g) {
      [[maybe_unused]] const bool appended = mesh.append_coord(row);
      assert(appended);  // the row comes from the same array
    }
    next += groups - 1;
  }
  return mesh;
}

}  // namespace velkran::modify
