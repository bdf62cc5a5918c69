#include "io/med/med_write.h"

#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/med/med_families.h"
#include "io/med/med_fields.h"
#include "io/med/med_layout.h"
#include "mesh/array_buffer.h"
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

// Writes `NOD`, `INN` or `IFN`: the values with their `CGT` and `NBR`.
void write_index(hdf5::Group& group, const std::string& name, std::span<const std::uint64_t> values,
                 std::size_t count) {
  auto dataset = group.write_dataset<std::uint64_t>(name, values);
  write_scalar_attr(dataset, "CGT", 1);
  write_scalar_attr(dataset, "NBR", count);
}

hdf5::Group create_block_group(hdf5::Group& mai, ElementType t) {
  auto group = mai.create_group(std::string(*med_name(t)));
  write_scalar_attr(group, "CGT", 1);
  write_scalar_attr(group, "CGS", 1);
  write_scalar_attr(group, "GEO", geometry_number(t));
  write_fixed_bytes_attr<23>(group, "PFL", kNoProfile);
  return group;
}

void write_polygons(hdf5::Group& group, const mesh::IndirectIndex& poly) {
  std::vector<std::uint64_t> nod = poly.data.to_vec();
  for (auto& n : nod) ++n;
  write_index(group, "NOD", nod, nod.size());
  std::vector<std::uint64_t> inn{1};
  poly.offsets.for_each([&](std::uint64_t end) { inn.push_back(end + 1); });
  write_index(group, "INN", inn, inn.size());
}

// A polyhedron row is cut at every separator; empty pieces are no face.
void write_polyhedra(hdf5::Group& group, const mesh::IndirectIndex& poly) {
  std::vector<std::uint64_t> nod, inn{1}, ifn{1};
  poly.for_each_row([&](std::span<const std::uint64_t> row) {
    std::uint64_t faces = 0;
    mesh::for_each_polyhedron_face(row, mesh::EmptyFaces::skip, [&](std::span<const std::uint64_t> face) {
      for (const auto n : face) nod.push_back(n + 1);
      inn.push_back(nod.size() + 1);
      ++faces;
    });
    ifn.push_back(ifn.back() + faces);
  });
  write_index(group, "NOD", nod, nod.size());
  write_index(group, "INN", inn, inn.size());
  write_index(group, "IFN", ifn, ifn.size());
}

// `NOD` of a fixed-size type: column by column of the connectivity in MED node order, 1-based.
void write_regular(hdf5::Group& group, ElementType t, const mesh::ArrayU64& connectivity) {
  const std::size_t rows = connectivity.dim(0), width = *mesh::num_nodes(t);
  if (connectivity.dim(1) != width) {
    mesh::stop(std::string(mesh::name(t)) + " connectivity has " + std::to_string(connectivity.dim(1)) +
               " columns, expected " + std::to_string(width));
  }
  const auto perm = node_permutation(t);
  const auto standard = connectivity.to_standard();
  const auto values = standard.values();
  auto nod = mesh::zeroed_buffer<std::uint64_t>(rows * width);
  for (std::size_t e = 0; e < rows; ++e) {
    const std::uint64_t* row = values.data() + e * width;
    for (std::size_t j = 0; j < width; ++j) nod[j * rows + e] = row[perm.empty() ? j : perm[j]] + 1;
  }
  write_index(group, "NOD", nod, rows);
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
  const auto standard = coords.to_standard();
  const auto values = standard.values();
  auto coo = mesh::zeroed_buffer<double>(values.size());
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t c = 0; c < columns; ++c) coo[c * nodes + i] = values[i * columns + c];
  }
  auto dataset = noe.write_dataset<double>("COO", coo);
  write_scalar_attr(dataset, "CGT", 1);
  write_scalar_attr(dataset, "NBR", nodes);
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
