#include "modify/split_cells.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mesh/array_buffer.h"
#include "mesh/indirect_index.h"
#include "mesh/parallel.h"
#include "modify/merge_nodes.h"

namespace velkran::modify {

namespace {

using mesh::ElementType;

// How one cell type is refined: node counts and the pieces in local numbers.
struct Refinement {
  std::size_t nodes;      // per cell
  std::size_t new_nodes;  // created per cell
  std::size_t pieces;     // per cell
  const std::uint8_t* piece_nodes;  // pieces * nodes local ids
};

constexpr std::uint8_t kSeg2Pieces[] = {0, 2, 2, 1};
constexpr std::uint8_t kTri3Pieces[] = {0, 1, 3, 1, 2, 3, 2, 0, 3};
constexpr std::uint8_t kQuad4Pieces[] = {0, 4, 8, 7, 4, 1, 5, 8, 8, 5, 2, 6, 7, 8, 6, 3};
constexpr std::uint8_t kTet4Pieces[] = {1, 3, 2, 4, 0, 2, 3, 4, 0, 3, 1, 4, 0, 1, 2, 4};
constexpr std::uint8_t kHex8Pieces[] = {
    11, 0,  8,  20, 25, 16, 22, 26,  //
    8,  1,  9,  20, 22, 17, 23, 26,  //
    9,  2,  10, 20, 23, 18, 24, 26,  //
    10, 3,  11, 20, 24, 19, 25, 26,  //
    25, 16, 22, 26, 15, 4,  12, 21,  //
    22, 17, 23, 26, 12, 5,  13, 21,  //
    23, 18, 24, 26, 13, 6,  14, 21,  //
    24, 19, 25, 26, 14, 7,  15, 21,  //
};
constexpr std::uint8_t kHex8Edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
constexpr std::uint8_t kHex8Faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                           {1, 2, 6, 5}, {2, 3, 7, 6}, {0, 3, 7, 4}};

// Values per chunk of the coordinate copy: long enough to outweigh scheduling.
constexpr std::size_t kCopyChunk = std::size_t{1} << 16;

const Refinement* refinement_of(ElementType t) {
  static constexpr Refinement seg2{2, 1, 2, kSeg2Pieces};
  static constexpr Refinement tri3{3, 1, 3, kTri3Pieces};
  static constexpr Refinement quad4{4, 5, 4, kQuad4Pieces};
  static constexpr Refinement tet4{4, 1, 4, kTet4Pieces};
  static constexpr Refinement hex8{8, 19, 8, kHex8Pieces};
  switch (t) {
    case ElementType::SEG2: return &seg2;
    case ElementType::TRI3: return &tri3;
    case ElementType::QUAD4: return &quad4;
    case ElementType::TET4: return &tet4;
    case ElementType::HEX8: return &hex8;
    default: return nullptr;
  }
}

// Writes new node rows, computed component by component in the exact arithmetic forms of the
// refinement, one after the other from `out`.
class NodeWriter {
 public:
  NodeWriter(double* out, std::size_t dim) : out_(out), dim_(dim) {}

  void midpoint(const double* p, const double* q) {
    for (std::size_t c = 0; c < dim_; ++c) *out_++ = (p[c] + q[c]) * 0.5;
  }
  void centroid3(const double* p, const double* q, const double* r) {
    for (std::size_t c = 0; c < dim_; ++c) *out_++ = ((p[c] + q[c]) + r[c]) / 3.0;
  }
  void centre4(const double* p, const double* q, const double* r, const double* s) {
    for (std::size_t c = 0; c < dim_; ++c) *out_++ = (((p[c] + q[c]) + r[c]) + s[c]) * 0.25;
  }
  void centre8(const double* const* p) {
    for (std::size_t c = 0; c < dim_; ++c) {
      double sum = p[0][c];
      for (std::size_t k = 1; k < 8; ++k) sum = sum + p[k][c];
      *out_++ = sum * 0.125;
    }
  }

 private:
  double* out_;
  std::size_t dim_;
};

// The new nodes of one cell, in local order. `p` holds the rows of the cell's nodes, `nodes`
// their ids.
void write_new_nodes(ElementType t, const double* const* p, std::span<const std::uint64_t> nodes, NodeWriter& w) {
  switch (t) {
    case ElementType::SEG2: w.midpoint(p[0], p[1]); return;
    case ElementType::TRI3: w.centroid3(p[0], p[1], p[2]); return;
    case ElementType::QUAD4:
      for (std::size_t k = 0; k < 4; ++k) w.midpoint(p[k], p[(k + 1) % 4]);
      w.centre4(p[0], p[1], p[2], p[3]);
      return;
    case ElementType::TET4: w.centre4(p[0], p[1], p[2], p[3]); return;
    case ElementType::HEX8:
      for (const auto& e : kHex8Edges) w.midpoint(p[e[0]], p[e[1]]);
      for (const auto& f : kHex8Faces) {
        // Both cells of a shared face sum its nodes in ascending node number.
        std::array<std::uint8_t, 4> order = {f[0], f[1], f[2], f[3]};
        std::sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) { return nodes[a] < nodes[b]; });
        w.centre4(p[order[0]], p[order[1]], p[order[2]], p[order[3]]);
      }
      w.centre8(p);
      return;
    default: return;
  }
}

// Refines one block. Cell e's new nodes are the rows first_new + e * new_nodes onwards of the
// coordinates (written from `new_rows`, the first of them), its pieces rows e * pieces onwards of
// the returned connectivity: every cell knows its places beforehand, so the cells are refined
// over the pool, with the numbering of a walk cell after cell.
mesh::ArrayU64 refine_block(ElementType t, const Refinement& r, const mesh::ArrayU64& conn, const mesh::Coords& coords,
                            double* new_rows, std::uint64_t first_new) {
  const std::size_t n = conn.dim(0);
  if (conn.dim(1) != r.nodes) {
    mesh::stop(std::string(mesh::name(t)) + " connectivity has " + std::to_string(conn.dim(1)) + " columns, expected " +
               std::to_string(r.nodes));
  }
  const std::size_t dim = coords.space_dim();
  const auto rows = conn.values();
  const std::size_t row_values = r.pieces * r.nodes;
  auto pieces = mesh::buffer_for_overwrite<std::uint64_t>(n * row_values);  // every value written below
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t, std::size_t b, std::size_t end) {
    std::array<const double*, 8> p{};
    std::array<std::uint64_t, 27> global{};
    for (std::size_t e = b; e < end; ++e) {
      const auto nodes = rows.subspan(e * r.nodes, r.nodes);
      for (std::size_t k = 0; k < r.nodes; ++k) {
        p[k] = coords.node(nodes[k]).data();
        global[k] = nodes[k];
      }
      NodeWriter writer(new_rows + e * r.new_nodes * dim, dim);
      write_new_nodes(t, p.data(), nodes, writer);
      for (std::size_t k = 0; k < r.new_nodes; ++k) global[r.nodes + k] = first_new + e * r.new_nodes + k;
      std::uint64_t* out = pieces.data() + e * row_values;
      for (std::size_t i = 0; i < row_values; ++i) out[i] = global[r.piece_nodes[i]];
    }
  });
  return mesh::ArrayU64(mesh::Shape{n * r.pieces, r.nodes}, std::move(pieces));
}

// A poly block (SPLINE, PGON, PHED) that splitting does not refine, with its rows as stored;
// data past the last row belongs to no element and is not copied.
mesh::ElementBlockBase copy_poly_block(ElementType t, const mesh::IndirectIndex& rows) {
  const auto data = rows.covered_data();
  auto copy = mesh::ArrayU64::from_vec(mesh::ArrayBuffer<std::uint64_t>(data.begin(), data.end()));
  return mesh::ElementBlockBase::new_poly(t, std::move(copy), rows.offsets.deep_copy());
}

}  // namespace

mesh::UMeshBase split(const mesh::UMeshView& mesh) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t dim = coords.space_dim();
  // The final merge needs a space dimension of 1, 2 or 3: refuse others before any work.
  if (dim < 1 || dim > 3) mesh::stop("Could not find duplicates because of invalid dimension.");
  std::size_t rows = coords.num_nodes();
  for (const auto& [t, b] : mesh.element_blocks) {
    if (const auto* r = refinement_of(t)) rows += b.len() * r->new_nodes;
  }
  auto xyz = mesh::buffer_for_overwrite<double>(rows * dim);  // the input rows, then every new node
  const auto input = mesh.coords.values();
  mesh::parallel_chunks(input.size(), kCopyChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(b), input.begin() + static_cast<std::ptrdiff_t>(e),
              xyz.begin() + static_cast<std::ptrdiff_t>(b));
  });

  mesh::BlockMap blocks;
  std::uint64_t next_row = coords.num_nodes();
  for (const auto& [t, b] : mesh.element_blocks) {
    if (const auto* r = refinement_of(t)) {
      auto pieces = refine_block(t, *r, b.connectivity.regular(), coords, xyz.data() + next_row * dim, next_row);
      next_row += b.len() * r->new_nodes;
      blocks.emplace(t, mesh::ElementBlockBase::new_regular(t, std::move(pieces)));
    } else if (b.connectivity.is_regular()) {
      blocks.emplace(t, mesh::ElementBlockBase::new_regular(t, b.connectivity.regular().deep_copy()));
    } else {
      blocks.emplace(t, copy_poly_block(t, b.connectivity.poly()));
    }
  }
  mesh::UMeshBase out(mesh::ArrayF64(mesh::Shape{rows, dim}, std::move(xyz)), std::move(blocks));
  merge_nodes(out, DBL_EPSILON);
  return out;
}

}  // namespace velkran::modify
