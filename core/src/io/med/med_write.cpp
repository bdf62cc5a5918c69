#include "io/med/med_write.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/hdf5/sliced_write.h"
#include "io/med/med_families.h"
#include "io/med/med_fields.h"
#include "io/med/med_layout.h"
#include "io/slices.h"
#include "mesh/polyhedron_row.h"
#include "mesh/stop.h"

namespace velkran::io::med {

using mesh::ElementType;

namespace {

// The mesh's one time step: step -1, iteration -1.
constexpr std::string_view kMeshStep = "-0000000000000000001-0000000000000000001";
constexpr std::string_view kDescription = "Mesh created with velkran";

// "X", "Y" and "Z", 16 characters each, for the first three coordinate columns.
std::string axis_names(std::size_t columns) {
  std::string names;
  for (std::size_t c = 0; c < columns && c < 3; ++c) {
    names += "XYZ"[c];
    names += std::string(15, ' ');
  }
  return names;
}

// Column by column, as MED stores coordinates and connectivity: `rows` values of each of
// `columns` columns. The mesh keeps them row by row, so a band of rows is laid out column by
// column at a time, on the pool (`gather(first_row, n, begin, end, out)` puts rows begin .. end of
// the band, of column j, at out[j * n + begin ..]), reading the mesh's rows in order, and each
// column's piece written to its place.
template <class T, class Gather>
hdf5::Dataset write_columns(hdf5::Group& group, const std::string& name, std::size_t rows, std::size_t columns,
                            Gather&& gather) {
  auto dataset = group.create_dataset<T>(name, {rows * columns});
  if (rows == 0 || columns == 0) return dataset;
  const std::size_t band = std::max<std::size_t>(slice_values() / columns, 1);
  const auto buffer = std::make_unique<T[]>(std::min(band, rows) * columns);
  for (std::size_t first = 0; first < rows; first += band) {
    const std::size_t n = std::min(band, rows - first);
    hdf5::convert_slice(n, columns, [&](std::size_t b, std::size_t e) { gather(first, n, b, e, buffer.get()); });
    for (std::size_t j = 0; j < columns; ++j) {
      dataset.template write_slice<T>(j * rows + first, std::span<const T>(buffer.get() + j * n, n));
    }
  }
  return dataset;
}

// Rows `first + begin` .. `first + end` of a two-dimensional array, column `column_of(j)` of the
// array as column j of a band of n rows in `out`, each value passed through `convert`.
template <class T, class Out, class ColumnOf, class Convert>
void lay_out_columns(const mesh::NdArray<T>& array, std::size_t first, std::size_t n, std::size_t begin, std::size_t end,
                     std::size_t columns, Out* out, ColumnOf&& column_of, Convert&& convert) {
  const auto& strides = array.strides();
  for (std::size_t i = begin; i < end; ++i) {
    const T* row = array.data() + static_cast<std::ptrdiff_t>(first + i) * strides[0];
    for (std::size_t j = 0; j < columns; ++j) {
      out[j * n + i] = convert(row[static_cast<std::ptrdiff_t>(column_of(j)) * strides[1]]);
    }
  }
}

// The `CGT` and `NBR` of `NOD`, `INN`, `IFN` and `COO`.
void write_count_attrs(hdf5::Dataset& dataset, std::size_t count) {
  write_scalar_attr(dataset, "CGT", 1);
  write_scalar_attr(dataset, "NBR", count);
}

constexpr auto kFromOne = [](std::uint64_t n) { return n + 1; };

hdf5::Group create_block_group(hdf5::Group& mai, ElementType t) {
  auto group = mai.create_group(std::string(*med_name(t)));
  write_scalar_attr(group, "CGT", 1);
  write_scalar_attr(group, "CGS", 1);
  write_scalar_attr(group, "GEO", geometry_number(t));
  write_fixed_bytes_attr<23>(group, "PFL", kNoProfile);
  return group;
}

// `NOD` holds the values the rows cover, so that `INN` ends with it.
void write_polygons(hdf5::Group& group, const mesh::IndirectIndex& poly) {
  const auto covered = poly.covered_data();
  const std::size_t values = covered.size(), rows = poly.offsets.len();
  auto nod = hdf5::write_sliced<std::uint64_t>(group, "NOD", {values}, [&](std::size_t first, std::span<std::uint64_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kFromOne(covered[first + i]);
  });
  write_count_attrs(nod, values);
  // 1, then the end of each polygon, from 1.
  auto inn = hdf5::write_sliced<std::uint64_t>(group, "INN", {rows + 1}, [&](std::size_t first, std::span<std::uint64_t> out) {
    if (first == 0) {
      out[0] = 1;
      hdf5::gather_column(poly.offsets, 0, 0, out.subspan(1), kFromOne);
    } else {
      hdf5::gather_column(poly.offsets, 0, first - 1, out, kFromOne);
    }
  });
  write_count_attrs(inn, rows + 1);
}

// A polyhedron row is cut at every separator; empty pieces are no face. `NOD` holds every value
// of the rows but the separators, sifted on the pool; the faces are counted first.
void write_polyhedra(hdf5::Group& group, const mesh::IndirectIndex& poly) {
  const std::size_t rows = poly.len();
  const auto values = poly.covered_data();
  const auto [nodes, faces] = mesh::polyhedron_totals(poly);

  hdf5::SliceWriter<std::uint64_t> nod(group, "NOD", {nodes});
  hdf5::append_kept(nod, values, [](std::uint64_t n) { return n != mesh::kFaceSeparator; }, kFromOne);
  auto nod_dataset = nod.finish();
  write_count_attrs(nod_dataset, nodes);

  hdf5::SliceWriter<std::uint64_t> inn(group, "INN", {faces + 1});
  hdf5::append_face_ends<std::uint64_t>(inn, poly, 1);  // 1-based
  auto inn_dataset = inn.finish();
  write_count_attrs(inn_dataset, faces + 1);

  hdf5::SliceWriter<std::uint64_t> ifn(group, "IFN", {rows + 1});
  ifn.push(1);
  hdf5::append_running_sums<std::uint64_t>(ifn, rows, 1, [&](std::size_t i) { return mesh::polyhedron_face_count(poly.index(i), mesh::EmptyFaces::skip); });
  auto ifn_dataset = ifn.finish();
  write_count_attrs(ifn_dataset, rows + 1);
}

// `NOD` of a fixed-size type: column by column of the connectivity in MED node order, 1-based.
void write_regular(hdf5::Group& group, ElementType t, const mesh::ArrayU64& connectivity) {
  const std::size_t rows = connectivity.dim(0), width = *mesh::num_nodes(t);
  if (connectivity.dim(1) != width) {
    mesh::stop(std::string(mesh::name(t)) + " connectivity has " + std::to_string(connectivity.dim(1)) +
               " columns, expected " + std::to_string(width));
  }
  const auto perm = node_permutation(t);
  auto nod = write_columns<std::uint64_t>(group, "NOD", rows, width, [&](std::size_t first, std::size_t n, std::size_t b, std::size_t e, std::uint64_t* out) {
    lay_out_columns(connectivity, first, n, b, e, width, out, [&](std::size_t j) { return perm.empty() ? j : perm[j]; }, kFromOne);
  });
  write_count_attrs(nod, rows);
}

void write_block(hdf5::Group& mai, ElementType t, const mesh::ElementBlockBase& block, const FamilyPlan& families) {
  const auto& conn = block.connectivity;
  std::optional<hdf5::Group> group;
  switch (t) {
    case ElementType::SPLINE: hdf5::fail("PolyConnectivity is not supported for SPLINE");
    case ElementType::PGON:
      if (!conn.is_poly()) mesh::stop("A PGON block must contain a poly connectivity.");
      group = create_block_group(mai, t);
      write_polygons(*group, conn.poly());
      break;
    case ElementType::PHED:
      if (!conn.is_poly()) mesh::stop("A PHED block must contain a poly connectivity.");
      group = create_block_group(mai, t);
      write_polyhedra(*group, conn.poly());
      break;
    default:
      if (!conn.is_regular()) mesh::stop("A Regular block must contain a regular connectivity.");
      if (!med_name(t)) mesh::stop("not yet implemented");
      group = create_block_group(mai, t);
      write_regular(*group, t, conn.regular());
  }
  write_fam_dataset(*group, families, t, block.families);
}

void write_nodes(hdf5::Group& step, const mesh::ArrayF64& coords) {
  auto noe = step.create_group("NOE");
  write_scalar_attr(noe, "CGT", 1);
  write_scalar_attr(noe, "CGS", 1);
  write_fixed_bytes_attr<23>(noe, "PFL", kNoProfile);
  const std::size_t nodes = coords.dim(0), columns = coords.dim(1);
  auto coo = write_columns<double>(noe, "COO", nodes, columns, [&](std::size_t first, std::size_t n, std::size_t b, std::size_t e, double* out) {
    lay_out_columns(coords, first, n, b, e, columns, out, [](std::size_t j) { return j; }, [](double v) { return v; });
  });
  write_count_attrs(coo, nodes);
}

void write_file(hdf5::File& file, const mesh::UMeshView& mesh, const FamilyPlan& families) {
  const std::size_t columns = mesh.coords.dim(1);
  {
    auto info = file.create_group("INFOS_GENERALES");
    write_scalar_attr(info, "MAJ", 3);
    write_scalar_attr(info, "MIN", 0);
    write_scalar_attr(info, "REL", 0);
    auto meshes = file.create_group("ENS_MAA");
    auto group = meshes.create_group(std::string(kMeshName));
    write_scalar_attr(group, "DIM", columns);
    write_scalar_attr(group, "ESP", columns);
    write_scalar_attr(group, "REP", 0);
    write_fixed_bytes_attr<1>(group, "UNT", "");
    write_fixed_bytes_attr<1>(group, "UNI", "");
    write_scalar_attr(group, "SRT", 1);
    write_fixed_bytes_attr<48>(group, "NOM", axis_names(columns));
    write_fixed_bytes_attr<25>(group, "DES", kDescription);
    write_scalar_attr(group, "TYP", 0);
    auto step = group.create_group(std::string(kMeshStep));
    write_scalar_attr(step, "CGT", 1);
    write_scalar_attr(step, "NDT", -1);
    write_scalar_attr(step, "NOR", -1);
    write_scalar_attr(step, "PDT", -1.0);
    write_nodes(step, mesh.coords);
    auto mai = step.create_group("MAI");
    write_scalar_attr(mai, "CGT", 1);
    for (const auto& [t, block] : mesh.element_blocks) write_block(mai, t, block, families);
  }
  write_families(file, families);
  write_fields(file, mesh);
}

}  // namespace

std::optional<VelkranIOError> write_med(const std::string& path, const mesh::UMeshView& mesh) {
  FamilyPlan families;
  try {
    families = plan_families(mesh);
  } catch (const hdf5::Failure& f) {
    return f.error;  // the file is not touched
  }
  return hdf5::write_new_file(path, [&](hdf5::File& file) { write_file(file, mesh, families); });
}

}  // namespace velkran::io::med
