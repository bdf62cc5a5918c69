/*
 * Converts meshes between fixed-shape element types and the general SPLINE, PGON and PHED types,
 * in both directions. polyze treats all blocks as one numbered run of elements and converts chunks
 * of it in parallel through append_in_parallel; volume cells become PHED rows built from the
 * constant face tables by phed_row. unpolyze converts each block in chunks: a PGON is mapped by
 * its node count and a PHED is rebuilt by regular_polyhedron. Each chunk records either a message
 * or a caught Stop, and the earliest failed chunk decides before the chunk appenders are joined in
 * element order. Both results sit on copied_coords, a parallel copy of the coordinates.
 */
#include "tools/poly_conversion.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "element_traits/element_topo.h"
#include "element_traits/sorted_vec_key.h"
#include "mesh/array_buffer.h"
#include "mesh/debug_text.h"
#include "mesh/element_appender.h"
#include "mesh/parallel.h"

namespace velkran::tools {

using element_traits::SortedVecKey;
using mesh::ElementType;

namespace {

// In the tables S marks the end of a face, and phed_row writes it through as it is rather than
// using it as a node position.
constexpr std::uint64_t S = mesh::kFaceSeparator;  // stands for the separator in the face tables

// Face lists of the volume cells as PHED rows: positions, with S between faces.
constexpr std::uint64_t kTet4Faces[] = {0, 1, 3, S, 1, 2, 3, S, 2, 0, 3, S, 0, 2, 1};
// Each face lists six positions and the highest is 9, so an element needs at least ten nodes to
// pass the check in phed_row.
constexpr std::uint64_t kTet10Faces[] = {0, 1, 2, 4, 5, 6, S, 1, 2, 3, 5, 9, 8, S, 2, 3, 0, 9, 7, 6, S, 3, 0, 1, 7, 4, 8};
constexpr std::uint64_t kHex8Faces[] = {0, 3, 2, 1, S, 4, 5, 6, 7, S, 0, 1, 5, 4, S, 1, 2, 6, 5, S, 2, 3, 7, 6, S, 3, 0, 4, 7};
// Each face lists eight positions and the highest is 19, so a twenty-node list passes the check
// and position 20 is never read.
constexpr std::uint64_t kHex21Faces[] = {0, 3, 2, 1, 8,  9,  10, 11, S, 4, 5, 6, 7, 12, 13, 14, 15, S,
                                         0, 1, 5, 4, 8,  17, 12, 16, S, 1, 2, 6, 5, 9,  18, 13, 17, S,
                                         2, 3, 7, 6, 10, 19, 14, 18, S, 3, 0, 4, 7, 11, 16, 15, 19};

template <std::size_t N>
void phed_row(const std::uint64_t (&table)[N], std::span<const std::uint64_t> nodes, std::vector<std::uint64_t>& row) {
  // The highest position is found before any read, so a node list that is too short stops instead
  // of indexing past its end. For example, kTet4Faces reads up to position 3, so a three-node list
  // stops.
  std::uint64_t highest = 0;
  for (const auto p : table) {
    if (p != S) highest = std::max(highest, p);
  }
  if (nodes.size() <= highest) element_traits::stop_index_out_of_range(highest, nodes.size());
  // The caller reuses one row for every element of a chunk, so it is cleared here first.
  row.clear();
  for (const auto p : table) row.push_back(p == S ? S : nodes[p]);
}

// Room reused from one polyhedron to the next.
struct PolyhedronScratch {
  element_traits::EdgeFaces edge_faces;                   // edge -> faces holding it
  std::vector<element_traits::EdgeFaces::Edge> edge_order;  // the edges in order of first appearance
};

// Rebuilds a TET4 or HEX8 from the faces of a closed polyhedron, or says why it cannot.
std::variant<ElementType, std::string> regular_polyhedron(std::span<const std::uint64_t> nodes,
                                                           std::vector<std::uint64_t>& out,
                                                           PolyhedronScratch& scratch) {
  const auto faces = element_traits::subentities(ElementType::PHED, nodes, mesh::Dimension::D1).connectivity;
  const std::size_t nfaces = faces.len();
  if (nfaces == 0) return std::string("PHED has no faces");
  // Both targets have faces of one size, so every face must have the node count of face 0.
  const std::size_t face_nodes = faces.index(0).size();
  for (std::size_t f = 1; f < nfaces; ++f) {
    if (faces.index(f).size() != face_nodes) return std::string("PHED faces have inconsistent node counts");
  }

  // Edge -> faces holding it; the keys are also kept in order of first appearance, the order in
  // which they are checked.
  auto& [edge_faces, edge_order] = scratch;
  edge_faces.clear();
  edge_order.clear();
  for (std::size_t f = 0; f < nfaces; ++f) {
    element_traits::for_each_polygon_edge(faces.index(f), [&](std::uint64_t a, std::uint64_t b) {
      const auto key = element_traits::EdgeFaces::edge(a, b);
      // The always-true predicate asks whether the edge has any face yet. Only its first
      // appearance is added to edge_order, so the edge named in the message below follows face and
      // walk order, not map order.
      if (!edge_faces.any_face(key, [](std::size_t) { return true; })) edge_order.push_back(key);
      edge_faces.add(key, f);
    });
  }
  // A closed surface uses each edge exactly twice. For example, the four triangles of a
  // tetrahedron give six edges with a count of 2 each.
  for (const auto& key : edge_order) {
    const std::size_t count = edge_faces.count(key);
    if (count != 2) {
      return "Edge " + mesh::debug_string(SortedVecKey::edge(key.first, key.second)) + " is shared by " + std::to_string(count) +
             " faces (expected 2 for closed surface)";
    }
  }

  if (nfaces == 4 && face_nodes == 3) {
    // Face 0 supplies three nodes in their stored order, and the fourth node is the first node of
    // a later face that face 0 lacks.
    const auto base = faces.index(0);
    out.assign(base.begin(), base.end());
    for (std::size_t f = 1; f < nfaces; ++f) {
      for (const auto n : faces.index(f)) {
        if (std::find(base.begin(), base.end(), n) == base.end()) {
          out.push_back(n);
          return ElementType::TET4;
        }
      }
    }
    // This is reached only when no later face holds a node outside face 0.
    return std::string("Could not find 4th node in TET4 reconstruction");
  }
  if (nfaces == 6 && face_nodes == 4) {
    // The hexahedron is rebuilt from the faces together with the edge-to-face map filled above.
    auto hex = element_traits::from_phed_hex8(faces, edge_faces);
    if (auto* message = std::get_if<std::string>(&hex)) return std::move(*message);
    auto& [type, hex_nodes] = std::get<0>(hex);
    out = std::move(hex_nodes);
    return type;
  }
  return "PHED with " + std::to_string(nfaces) + " faces of " + std::to_string(face_nodes) +
         " nodes cannot be converted to TET4 or HEX8";
}

// A copy of the coordinates that shares nothing with the source, copied over the pool.
mesh::ArrayF64 copied_coords(const mesh::ArrayF64& coords) {
  // Each chunk copies 65536 values.
  constexpr std::size_t kValuesPerChunk = std::size_t{1} << 16;
  const mesh::ArrayF64 standard = coords.to_standard();
  const auto values = standard.values();
  auto copy = mesh::ArrayF64::for_overwrite(standard.shape());
  const auto out = copy.values_mut();
  // Chunk [b, e) writes only positions [b, e) of the copy, so the chunks never overlap.
  mesh::parallel_chunks(values.size(), kValuesPerChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    std::copy(values.begin() + static_cast<std::ptrdiff_t>(b), values.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(b));
  });
  return copy;
}

}  // namespace

mesh::UMeshBase polyze(const mesh::UMeshView& mesh) {
  // All blocks as one run of elements, in visiting order.
  std::vector<std::pair<ElementType, const mesh::ElementBlockBase*>> blocks;
  // first[k] is the run index of block k's first element, and first.back() is the total. For
  // example, blocks of 3 and 5 elements give {0, 3, 8}.
  std::vector<std::size_t> first{0};
  for (const auto& [type, block] : mesh.element_blocks) {
    blocks.emplace_back(type, &block);
    first.push_back(first.back() + block.len());
  }
  return mesh::append_in_parallel(
      first.back(), mesh::kMinChunk,
      [&](std::size_t b, std::size_t e, mesh::ElementSink& out) {
        std::vector<std::uint64_t> row;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
          const auto [type, block] = blocks[k];
          // The chunk is clamped to block k. Chunk [2, 6) reads local element 2 of block 0, then
          // local elements 0 to 2 of block 1.
          for (std::size_t i = std::max(b, first[k]); i < std::min(e, first[k + 1]); ++i) {
            const auto nodes = block->connectivity.index(i - first[k]);
            switch (type) {
              case ElementType::SEG2:
              case ElementType::SEG3:
              case ElementType::SEG4:
                out.add(ElementType::SPLINE, nodes);
                // continue skips the PHED append below, which only the volume cases reach through
                // break.
                continue;
              case ElementType::TRI3:
              case ElementType::TRI6:
              case ElementType::TRI7:
              case ElementType::QUAD4:
              case ElementType::QUAD8:
              case ElementType::QUAD9:
                out.add(ElementType::PGON, nodes);
                continue;
              case ElementType::TET4:
                phed_row(kTet4Faces, nodes, row);
                break;
              case ElementType::TET10:
                phed_row(kTet10Faces, nodes, row);
                break;
              case ElementType::HEX8:
                phed_row(kHex8Faces, nodes, row);
                break;
              case ElementType::HEX21:
                phed_row(kHex21Faces, nodes, row);
                break;
              default:  // VERTEX, SPLINE, PGON, PHED
                // VERTEX and the general types are appended with their type and nodes unchanged.
                out.add(type, nodes);
                continue;
            }
            out.add(ElementType::PHED, row);
          }
        }
      },
      copied_coords(mesh.coords));
}

std::variant<mesh::UMeshBase, std::string> unpolyze(const mesh::UMeshView& mesh) {
  std::vector<mesh::ElementAppender> parts;
  for (const auto& [type, block] : mesh.element_blocks) {
    // Every chunk stops at its first element that cannot be converted; the earliest chunk with
    // one decides, whether it failed with a message or stopped.
    const std::size_t chunks = mesh::chunk_count(block.len(), mesh::kMinChunk);
    // There is one appender per chunk, indexed by chunk number, so moving them out in order keeps
    // element order.
    std::vector<mesh::ElementAppender> block_parts(chunks);
    std::vector<std::string> failure(chunks);
    std::vector<std::exception_ptr> stopped(chunks);
    // Bytes are used rather than vector<bool>, whose packed bits would make concurrent writes from
    // different chunks touch shared words.
    std::vector<std::uint8_t> failed(chunks, 0);
    mesh::parallel_chunks(block.len(), mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
      mesh::ElementAppender& out = block_parts[c];
      std::vector<std::uint64_t> row;
      // The scratch is per chunk, so each thread reuses its own buffers across elements.
      PolyhedronScratch scratch;
      const auto fail = [&](std::string message) {
        failure[c] = std::move(message);
        failed[c] = 1;
      };
      try {
        for (std::size_t i = b; i < e; ++i) {
          const auto nodes = block.connectivity.index(i);
          switch (type) {
            case ElementType::SPLINE:
              // Returning from the lambda ends the chunk at its first failure, and the rest of the
              // chunk is never converted.
              return fail("SPLINE cannot be converted to a regular element");
            case ElementType::PGON:
              if (nodes.size() == 3) {
                out.add(ElementType::TRI3, nodes);
              } else if (nodes.size() == 4) {
                out.add(ElementType::QUAD4, nodes);
              } else {
                return fail("PGON with " + std::to_string(nodes.size()) + " nodes cannot be converted to TRI3 or QUAD4");
              }
              break;
            case ElementType::PHED: {
              auto rebuilt = regular_polyhedron(nodes, row, scratch);
              if (auto* message = std::get_if<std::string>(&rebuilt)) return fail(std::move(*message));
              // regular_polyhedron has filled row with the rebuilt element's nodes.
              out.add(std::get<ElementType>(rebuilt), row);
              break;
            }
            default:
              out.add(type, nodes);
          }
        }
      } catch (const mesh::Stop&) {
        // The Stop is kept so it can be rethrown on the calling thread, but only if no earlier
        // chunk failed.
        stopped[c] = std::current_exception();
        failed[c] = 1;
      }
    });
    // Chunks are scanned in order, so the first failed chunk decides, and no later block is
    // converted.
    for (std::size_t c = 0; c < chunks; ++c) {
      if (!failed[c]) continue;
      if (stopped[c]) std::rethrow_exception(stopped[c]);
      return std::move(failure[c]);
    }
    // Parts collect in block order and then chunk order, which is the sequential visiting order.
    std::move(block_parts.begin(), block_parts.end(), std::back_inserter(parts));
  }
  return mesh::ElementAppender::join(parts, copied_coords(mesh.coords));
}

}  // namespace velkran::tools
