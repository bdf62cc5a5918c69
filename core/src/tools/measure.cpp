#include "tools/measure.h"

#include <algorithm>
#include <span>
#include <string>

#include "element_traits/element_geo.h"
#include "element_traits/measure_formulas.h"
#include "geometry/polyhedron.h"
#include "mesh/parallel.h"
#include "tools/per_block.h"

namespace velkran::tools::measure {

namespace {

namespace formula = element_traits::formula;
using geometry::Point2;
using geometry::Point3;
using mesh::ElementType;

using ElementMeasure = double (*)(const mesh::Element&);

// The connectivity is read as one long stream; asking for it this far ahead keeps the memory busy
// while the formulas run (the hardware's own prefetch falls behind on this mix of work).
constexpr std::size_t kReadAhead = 2048;

void read_ahead(const std::uint64_t* nodes) { __builtin_prefetch(reinterpret_cast<const char*>(nodes) + kReadAhead); }

// The node rows of the coordinate array, S values each, as the loops below read them.
template <std::size_t S>
struct Rows {
  const double* xyz;
  std::uint64_t count;

  auto at(std::uint64_t node) const {
    const double* r = xyz + node * S;
    if constexpr (S == 1) {
      return r[0];
    } else if constexpr (S == 2) {
      return Point2{r[0], r[1]};
    } else {
      return Point3{r[0], r[1], r[2]};
    }
  }
  bool all_inside(std::span<const std::uint64_t> nodes) const {
    bool inside = true;
    for (const std::uint64_t n : nodes) inside &= n < count;
    return inside;
  }
};

// Whether the raw loops may read the block: every element has its family entry, so the element
// view (which checks it) would not stop on any of them.
bool families_complete(const mesh::ElementBlockBase& block) { return block.families.values().size() >= block.len(); }

// The elements [begin, end) of a block whose measures go to out[0 .. end - begin).
struct Range {
  const mesh::ElementBlockBase& block;
  std::size_t begin, end;
  std::span<double> out;
};

// Calls f(i) for every element i of the range, in parallel chunks.
template <class F>
void per_index(const Range& r, F&& f) {
  mesh::parallel_chunks(r.end - r.begin, mesh::kMinChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) f(r.begin + k);
  });
}

// The element geometry's measure of every element of the range, every point read checked.
void checked_measures(const Range& r, const mesh::Coords& coords, ElementMeasure checked) {
  per_index(r, [&](std::size_t i) { r.out[i - r.begin] = checked(r.block.element(coords, i)); });
}

// f(at) for the elements of the range, of a regular block of at least K nodes per row, at(k) being
// the point of the element's k-th node, straight from the connectivity and coordinate arrays.
// An element with a node outside the coordinates goes through `checked`, which stops on it as
// the element geometry always has.
template <std::size_t S, std::size_t K, class F>
void regular_measures(const Range& r, const mesh::Coords& coords, const Rows<S>& rows, ElementMeasure checked, F&& f) {
  const auto& conn = r.block.connectivity.regular();
  const std::size_t width = conn.dim(1);
  if (width < K || !families_complete(r.block)) return checked_measures(r, coords, checked);
  const std::uint64_t* all = conn.values().data();
  mesh::parallel_chunks(r.end - r.begin, mesh::kMinChunk, [&](std::size_t, std::size_t b, std::size_t e) {
    // The loop reads its inputs from locals, which stay in registers across the stores.
    const Rows<S> local = rows;
    const std::uint64_t* first = all + (r.begin + b) * width;
    double* out = r.out.data() + b;
    for (std::size_t k = 0; k < e - b; ++k) {
      const std::uint64_t* nodes = first + k * width;
      read_ahead(nodes);
      out[k] = local.all_inside({nodes, K}) ? f([&](std::size_t j) { return local.at(nodes[j]); })
                                            : checked(r.block.element(coords, r.begin + b + k));
    }
  });
}

// The areas of a PGON block, each row read from the index once its offsets are known sound.
void polygon_areas(const Range& r, const mesh::Coords& coords, const Rows<2>& rows) {
  const auto& index = r.block.connectivity.poly();
  const auto ends = index.offsets.values();
  const auto data = index.data.values();
  if (!families_complete(r.block)) return checked_measures(r, coords, element_traits::measure2);
  per_index(r, [&](std::size_t i) {
    const std::uint64_t begin = i == 0 ? 0 : ends[i - 1], end = ends[i];
    double& out = r.out[i - r.begin];
    if (begin > end || end > data.size() || !rows.all_inside(data.subspan(begin, end - begin))) {
      out = element_traits::measure2(r.block.element(coords, i));
      return;
    }
    const std::uint64_t* nodes = data.data() + begin;
    read_ahead(nodes);
    out = 0.5 * std::abs(formula::shoelace(end - begin, [&](std::size_t k) { return rows.at(nodes[k]); }));
  });
}

// The measures of one block in a space of S coordinate columns: the raw loops for the types that
// have them, the element geometry for the others (which also stops on types without a measure).
template <std::size_t S>
void measures(const Range& r, const mesh::Coords& coords, const Rows<S>& rows) {
  constexpr ElementMeasure checked =
      S == 1 ? element_traits::measure1 : S == 2 ? element_traits::measure2 : element_traits::measure3;
  const ElementType t = r.block.cell_type;
  if (r.block.connectivity.is_poly()) {
    // A PGON's area is read off the index; a PHED's polyhedron is built by the element geometry.
    if constexpr (S == 2) {
      if (t == ElementType::PGON) return polygon_areas(r, coords, rows);
    }
    return checked_measures(r, coords, checked);
  }
  if (t == ElementType::SEG2) {
    return regular_measures<S, 2>(r, coords, rows, checked, [](auto at) {
      if constexpr (S == 1) {
        const double x0 = at(0);
        return formula::length1(x0, at(1));
      } else if constexpr (S == 2) {
        const Point2 a = at(0), b = at(1);
        return formula::length2(a, b);
      } else {
        const Point3 a = at(0), b = at(1);
        return formula::length3(a, b);
      }
    });
  }
  if constexpr (S == 2) {
    if (t == ElementType::TRI3) {
      return regular_measures<S, 3>(r, coords, rows, checked, [](auto at) {
        const Point2 a = at(0), b = at(1), c = at(2);
        return formula::triangle_area2(a, b, c);
      });
    }
    if (t == ElementType::QUAD4) {
      return regular_measures<S, 4>(r, coords, rows, checked,
                                    [](auto at) { return 0.5 * std::abs(formula::shoelace(4, at)); });
    }
  }
  if constexpr (S == 3) {
    if (t == ElementType::TRI3) {
      return regular_measures<S, 3>(r, coords, rows, checked, [](auto at) { return formula::vector_area(3, at); });
    }
    if (t == ElementType::QUAD4) {
      return regular_measures<S, 4>(r, coords, rows, checked, [](auto at) { return formula::vector_area(4, at); });
    }
    if (t == ElementType::TET4) {
      return regular_measures<S, 4>(r, coords, rows, checked, [](auto at) {
        const Point3 a = at(0), b = at(1), c = at(2), d = at(3);
        return formula::tet_volume(a, b, c, d);
      });
    }
    if (t == ElementType::HEX8) {
      return regular_measures<S, 8>(r, coords, rows, checked, [](auto at) {
        std::array<Point3, 8> p;
        for (std::size_t k = 0; k < 8; ++k) p[k] = at(k);
        return geometry::polyhedron::hex_volume(p);
      });
    }
  }
  checked_measures(r, coords, checked);
}

// The measures of a range of one block of the mesh, with every check of `measure`.
void range_measures(const mesh::UMeshView& mesh, const Range& r) {
  const mesh::Coords coords = mesh.coords_view();
  const std::size_t s = coords.space_dim();
  if (s > 3) stop_space_dimension(s);
  const double* xyz = mesh.coords.values().data();
  const std::uint64_t nodes = coords.num_nodes();
  const auto& block = r.block;
  // Without coordinates nothing has an extent, and a VERTEX has none in any space: no node is
  // read (the element view still checks its row and family, as the element path does).
  if (s == 0 || (block.cell_type == ElementType::VERTEX && block.connectivity.is_regular() && families_complete(block))) {
    std::fill(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(r.end - r.begin), 0.0);
  } else if (s == 1) {
    measures<1>(r, coords, {xyz, nodes});
  } else if (s == 2) {
    measures<2>(r, coords, {xyz, nodes});
  } else {
    measures<3>(r, coords, {xyz, nodes});
  }
}

}  // namespace

void stop_space_dimension(std::size_t columns) {
  mesh::stop(std::to_string(columns) +
             " is not a valid space dimension. Space (coordinates) dimension must be 0, 1, 2 ou 3.");
}

MeasureMap measure(const mesh::UMeshView& mesh, std::optional<mesh::Dimension> dim) {
  if (!dim) dim = mesh.topological_dimension();
  if (!dim) mesh::stop("the mesh has no element block, hence no topological dimension to measure");
  return map_blocks_of_dim<mesh::ArrayF64>(mesh, *dim, [&](const mesh::ElementBlockBase& block) {
    auto out = mesh::ArrayF64::for_overwrite(mesh::Shape{block.len()});  // every value written below
    range_measures(mesh, {block, 0, block.len(), out.values_mut()});
    return out;
  });
}

void measure_range(const mesh::UMeshView& mesh, const mesh::ElementBlockBase& block, std::size_t begin,
                   std::size_t end, std::span<double> out) {
  if (begin > end || end > block.len() || out.size() < end - begin) {
    mesh::stop("measures of elements " + std::to_string(begin) + ".." + std::to_string(end) + " of a block of " +
               std::to_string(block.len()) + " into " + std::to_string(out.size()) + " values");
  }
  range_measures(mesh, {block, begin, end, out});
}

}  // namespace velkran::tools::measure
