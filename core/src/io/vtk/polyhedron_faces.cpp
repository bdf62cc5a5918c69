/*
 * Converts polyhedra between face-separated node lists and VTK face streams. face_stream_length
 * sizes a stream, distinct_nodes_of builds the per-row distinct node lists VTK keeps beside the
 * faces, and append_nodes_of_face_stream parses a stream back into a node list. The distinct lists
 * are built on the pool in chunks of rows, each chunk filling its own batch, and the batches are
 * then joined in row order.
 */
#include "io/vtk/polyhedron_faces.h"

#include <algorithm>
#include <utility>

#include "io/vtk/data_set.h"
#include "mesh/parallel.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::vtk {

// Our node lists and the file layer's share one separator.
static_assert(kFaceSeparator == mesh::kFaceSeparator);

std::size_t face_stream_length(std::span<const std::uint64_t> nodes) {
  // The face count, one count per non-empty face and every node.
  const auto totals = mesh::polyhedron_row_totals(nodes);
  // A tetrahedron of four triangles gives 1 + 4 + 12 = 17.
  return 1 + totals.faces + totals.nodes;
}

DistinctNodeBatch distinct_nodes_of(std::span<const std::span<const std::uint64_t>> rows) {
  constexpr std::size_t kMinRows = 256;
  // Each chunk gets its own piece, so no two tasks append to the same vectors.
  std::vector<DistinctNodeBatch> pieces(mesh::chunk_count(rows.size(), kMinRows));
  mesh::parallel_chunks(rows.size(), kMinRows, [&](std::size_t c, std::size_t b, std::size_t e) {
    auto& piece = pieces[c];
    for (std::size_t k = b; k < e; ++k) {
      mesh::append_distinct_nodes(rows[k], piece.nodes);
      piece.ends.push_back(piece.nodes.size());
    }
  });
  // With a single chunk, its ends already count from the start of the batch.
  if (pieces.size() == 1) return std::move(pieces.front());
  DistinctNodeBatch out;
  std::size_t nodes = 0;
  for (const auto& p : pieces) nodes += p.nodes.size();
  out.nodes.reserve(nodes);
  out.ends.reserve(rows.size());
  for (const auto& p : pieces) {
    const std::size_t base = out.nodes.size();
    out.nodes.insert(out.nodes.end(), p.nodes.begin(), p.nodes.end());
    // Each piece's ends count from its own first node, so they are shifted by the nodes of the
    // pieces before it.
    for (const auto end : p.ends) out.ends.push_back(base + end);
  }
  return out;
}

std::optional<std::string> append_nodes_of_face_stream(std::span<const std::uint64_t> stream, mesh::ArrayBuffer<std::uint64_t>& out) {
  if (stream.empty()) return std::string("a polyhedron's face stream is empty");
  const std::size_t base = out.size();
  const std::uint64_t faces = stream[0];
  std::size_t pos = 1;
  // Every face takes at least its node count: a face count beyond the stream is a lie.
  if (faces > stream.size() - 1) {
    return "a polyhedron claims " + std::to_string(faces) + " faces in a stream of " + std::to_string(stream.size()) + " values";
  }
  for (std::uint64_t f = 0; f < faces; ++f) {
    const std::uint64_t n = pos < stream.size() ? stream[pos] : 0;
    // pos is tested first so that stream[pos] is never read past the end; since pos < size there,
    // size - pos - 1 cannot underflow.
    if (pos >= stream.size() || n > stream.size() - pos - 1) {
      // Every failure drops what this call appended, leaving out as it was.
      out.resize(base);
      return std::string("a polyhedron's face runs past its face stream");
    }
    // A separator goes between faces only: {2, 3, a, b, c, 3, a, b, d} gives a b c SEP a b d, and
    // pos ends at 9, the stream's size.
    if (f > 0) out.push_back(kFaceSeparator);
    for (std::size_t k = pos + 1; k < pos + 1 + n; ++k) {
      if (stream[k] == kFaceSeparator) {
        out.resize(base);
        return std::string("a polyhedron's face holds the face separator as a node number");
      }
      out.push_back(stream[k]);
    }
    pos += 1 + n;
  }
  // Values left after the last face mean the face count was too small.
  if (pos != stream.size()) {
    out.resize(base);
    return "a polyhedron's face stream holds " + std::to_string(stream.size() - pos) + " values after its last face";
  }
  return std::nullopt;
}

}  // namespace velkran::io::vtk
