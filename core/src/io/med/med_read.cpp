#include "io/med/med_read.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "io/hdf5/library.h"
#include "io/hdf5/objects.h"
#include "io/med/med_families.h"
#include "io/med/med_fields.h"
#include "io/med/med_layout.h"
#include "io/warning.h"
#include "mesh/array_buffer.h"

namespace velkran::io::med {

using mesh::ElementType;

namespace {

struct PolyBlock {
  mesh::ArrayBuffer<std::uint64_t> data, offsets;
};

// An element block of `MAI`, found: its datasets opened and their extents checked against each
// other, before any value is read. `inn` and `ifn` are those of polygons and polyhedra.
struct BlockDatasets {
  std::string name;
  ElementType type;
  std::size_t elements;
  hdf5::Dataset nod;
  std::optional<hdf5::Dataset> inn, ifn, fam;
};

[[noreturn]] void malformed(const std::string& where, const std::string& what) { hdf5::fail_malformed(where + ": " + what); }

// A 1-based node number of the file as the 0-based node number of the mesh; it must name one of
// the mesh's nodes.
std::uint64_t node_number(std::int64_t n, std::size_t nodes, const std::string& where) {
  if (n < 1 || static_cast<std::uint64_t>(n) > nodes) {
    malformed(where, "node number " + std::to_string(n) + " outside 1.." + std::to_string(nodes));
  }
  return static_cast<std::uint64_t>(n - 1);
}

mesh::ArrayBuffer<std::uint64_t> node_numbers(const hdf5::Values<std::int64_t>& nod, std::size_t nodes,
                                              const std::string& where) {
  mesh::ArrayBuffer<std::uint64_t> out;
  out.reserve(nod.size());
  for (auto n : nod) out.push_back(node_number(n, nodes, where));
  return out;
}

// 1-based positions of the file as 0-based positions; each must lie in 0..limit.
mesh::ArrayBuffer<std::uint64_t> positions(std::span<const std::int64_t> values, std::uint64_t limit,
                                           const std::string& where, const std::string& dataset) {
  mesh::ArrayBuffer<std::uint64_t> out;
  out.reserve(values.size());
  for (const std::int64_t v : values) {
    if (v < 1 || static_cast<std::uint64_t>(v - 1) > limit) {
      malformed(where, dataset + " value " + std::to_string(v) + " outside 1.." + std::to_string(limit + 1));
    }
    out.push_back(static_cast<std::uint64_t>(v - 1));
  }
  return out;
}

// A table of 1-based positions begins where what it indexes begins: an entry past the start
// would leave the values before it to no element or face.
void require_first(std::int64_t first, const std::string& where, const std::string& dataset) {
  if (first != 1) malformed(where, dataset + " starts at " + std::to_string(first) + ", not at 1");
}

// A table of positions ends where what it indexes ends: its last position made 0-based, `end`,
// is the number of `what` it indexes, `total`; else those past the end belong to no element or face.
void require_cover(std::uint64_t end, std::uint64_t total, const std::string& where, const std::string& dataset,
                   const std::string& what) {
  if (end != total) {
    malformed(where, dataset + " covers " + std::to_string(end) + " of the " + std::to_string(total) + " " + what);
  }
}

// Positions (0-based) that must never decrease; reported 1-based, as the file holds them.
void require_forward(const mesh::ArrayBuffer<std::uint64_t>& values, const std::string& where, const std::string& dataset) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[i - 1]) {
      malformed(where, dataset + " runs backwards (" + std::to_string(values[i] + 1) + " after " +
                           std::to_string(values[i - 1] + 1) + ")");
    }
  }
}

// `COO`, checked against the space dimension and its `NBR`: the number of nodes.
std::size_t find_nodes(const hdf5::Dataset& coo, std::uint64_t dim) {
  const std::size_t count = coo.count_1d<double>(), nodes = count / dim;
  if (nodes * dim != count) throw hdf5::Failure{invalid_layout(ShapeErrorKind::IncompatibleShape)};
  // `NBR` says how many nodes the file holds; a longer or shorter `COO` is no mesh of them.
  const std::int64_t declared = coo.read_scalar_i64_attr("NBR");
  if (declared < 0 || static_cast<std::uint64_t>(declared) != nodes) {
    hdf5::fail_malformed("COO holds " + std::to_string(count) + " values for NBR " + std::to_string(declared) +
                         " nodes of dimension " + std::to_string(dim));
  }
  coo.plan_read();
  return nodes;
}

mesh::ArrayF64 read_nodal_data(const hdf5::Dataset& coo, std::size_t nodes, std::uint64_t dim) {
  auto rows = read_row_major<double>(coo, nodes, dim, {}, [](double x) { return x; });
  return mesh::ArrayF64(mesh::Shape{nodes, static_cast<std::size_t>(dim)}, std::move(rows));
}

// A block of a fixed-size type: `NOD` holds `NBR` elements of the type's node count.
BlockDatasets find_regular_block(const hdf5::Group& mai, const std::string& name, ElementType t) {
  const auto group = mai.open_group(name);
  auto nod = group.open_dataset("NOD");
  const std::size_t count = nod.count_1d<std::uint64_t>(), width = *mesh::num_nodes(t), rows = count / width;
  if (rows * width != count) throw hdf5::Failure{invalid_layout(ShapeErrorKind::IncompatibleShape)};
  // `NBR` says how many elements the block holds; the values of another count are no block of them.
  const std::int64_t declared = nod.read_scalar_i64_attr("NBR");
  if (declared < 0 || static_cast<std::uint64_t>(declared) != rows) {
    malformed(name, "NOD holds " + std::to_string(count) + " values for NBR " + std::to_string(declared) +
                        " elements of " + std::to_string(width) + " nodes");
  }
  nod.plan_read();
  auto fam = find_fam_array(group, rows, name);
  return {name, t, rows, std::move(nod), std::nullopt, std::nullopt, std::move(fam)};
}

// A block of polygons (`INN` one more than its elements) or of polyhedra (`IFN` one more).
BlockDatasets find_poly_block(const hdf5::Group& mai, const std::string& name, ElementType t) {
  const auto group = mai.open_group(name);
  BlockDatasets b{name, t, 0, group.open_dataset("NOD"), group.open_dataset("INN"), std::nullopt, std::nullopt};
  b.nod.count_1d<std::int64_t>();
  const std::size_t inn = b.inn->count_1d<std::int64_t>();
  if (t == ElementType::PHED) {
    b.ifn = group.open_dataset("IFN");
    const std::size_t ifn = b.ifn->count_1d<std::int64_t>();
    if (ifn == 0) malformed(name, "IFN holds no value");
    b.elements = ifn - 1;
    b.ifn->plan_read();
  } else {
    // An `INN` of fewer than two values makes no polygon.
    b.elements = inn == 0 ? 0 : inn - 1;
  }
  b.nod.plan_read();
  b.inn->plan_read();
  b.fam = find_fam_array(group, b.elements, name);
  return b;
}

mesh::ArrayU64 read_regular_block(const BlockDatasets& b, std::size_t nodes) {
  const std::size_t width = *mesh::num_nodes(b.type);
  // Node numbers are read unsigned (a negative one reads as 0) and checked once at the end.
  bool outside = false;
  auto conn = read_row_major<std::uint64_t>(b.nod, b.elements, width, node_permutation(b.type), [&](std::uint64_t n) {
    outside |= n - 1 >= nodes;
    return n - 1;
  });
  if (outside) {
    for (auto n : conn) node_number(static_cast<std::int64_t>(n + 1), nodes, b.name);
  }
  return mesh::ArrayU64(mesh::Shape{b.elements, width}, std::move(conn));
}

// `INN` holds 1 and then the end of every polygon in `NOD`, 1-based: the ends must run forwards
// and the last must close `NOD`, which is read only then.
PolyBlock read_polygon_block(const BlockDatasets& b, std::size_t nodes) {
  const std::size_t values = b.nod.count_1d<std::int64_t>();
  PolyBlock block;
  // Each polygon starts where the one before it ends, the first at the start of `NOD`.
  const auto inn = b.inn->read_1d<std::int64_t>();
  if (!inn.empty()) require_first(inn[0], b.name, "INN");
  block.offsets = positions(inn.span().subspan(std::min<std::size_t>(inn.size(), 1)), values, b.name, "INN");
  require_forward(block.offsets, b.name, "INN");
  require_cover(block.offsets.empty() ? 0 : block.offsets.back(), values, b.name, "INN", "values of NOD");
  block.data = node_numbers(b.nod.read_1d<std::int64_t>(), nodes, b.name);
  return block;
}

// Element e has the faces IFN[e] .. IFN[e+1] - 1, face f the nodes NOD[INN[f] .. INN[f+1] - 1]
// (all 1-based); its row lists its faces with a separator between two faces, as the mesh holds
// it. Both indices must run forwards and cover what they index, so every face and node is read
// once, and the row data never exceeds what the file holds; each is read only once the index
// into it has been checked.
PolyBlock read_polyhedron_block(const BlockDatasets& b, std::size_t nodes) {
  const std::size_t values = b.nod.count_1d<std::int64_t>(), faces = b.inn->count_1d<std::int64_t>();
  const auto ifn_values = b.ifn->read_1d<std::int64_t>();
  require_first(ifn_values[0], b.name, "IFN");
  const std::uint64_t last_face = faces == 0 ? 0 : faces - 1;
  const auto ifn = positions(ifn_values.span(), last_face, b.name, "IFN");
  require_forward(ifn, b.name, "IFN");
  require_cover(ifn.back(), last_face, b.name, "IFN", "faces of INN");
  const auto inn_values = b.inn->read_1d<std::int64_t>();
  if (!inn_values.empty()) require_first(inn_values[0], b.name, "INN");
  const auto inn = positions(inn_values.span(), values, b.name, "INN");
  require_cover(inn.empty() ? 0 : inn.back(), values, b.name, "INN", "values of NOD");
  const auto nod = node_numbers(b.nod.read_1d<std::int64_t>(), nodes, b.name);
  PolyBlock block;
  for (std::size_t e = 0; e + 1 < ifn.size(); ++e) {
    for (std::uint64_t f = ifn[e]; f < ifn[e + 1]; ++f) {
      // Face f + 1 exists since IFN stays within INN; its node range must run forwards.
      if (inn[f + 1] < inn[f]) malformed(b.name, "face " + std::to_string(f + 1) + " runs backwards in INN");
      if (f > ifn[e]) block.data.push_back(mesh::kFaceSeparator);
      block.data.insert(block.data.end(), nod.begin() + static_cast<std::ptrdiff_t>(inn[f]),
                        nod.begin() + static_cast<std::ptrdiff_t>(inn[f + 1]));
    }
    block.offsets.push_back(block.data.size());
  }
  return block;
}

// A member of `MAI` without element type of the mesh model is skipped; when it is an element block
// (its `NOD` says how many elements it holds), the skip is reported.
void skip_block(const hdf5::Group& mai, const std::string& name) {
  try {
    const auto group = mai.try_open_group(name);
    if (!group) return;
    const auto nod = group->try_open_dataset("NOD");
    if (!nod || !nod->has_attr("NBR")) return;
    const std::int64_t cells = nod->read_scalar_i64_attr("NBR");
    warn("unsupported MED element type " + name + ", " + std::to_string(cells) + " cells skipped");
  } catch (const hdf5::Failure& f) {
    if (!hdf5::is_library_failure(f)) throw;
  }
}

void insert_block(mesh::UMeshBase& mesh, mesh::ElementBlockBase block, const std::optional<hdf5::Dataset>& fam,
                  const FamilyTable& table) {
  apply_families(block, fam, table);
  const auto t = block.cell_type;
  mesh.element_blocks.try_emplace(t, std::move(block));
}

// The space dimension: a positive `ESP`.
std::uint64_t space_dimension(const hdf5::Group& mesh_group) {
  const std::int64_t esp = mesh_group.read_scalar_i64_attr("ESP");
  if (esp < 1) hdf5::fail_malformed("Space dimension " + std::to_string(esp) + " is not positive");
  return static_cast<std::uint64_t>(esp);
}

mesh::UMeshBase read_file(const hdf5::File& file) {
  const auto meshes = file.open_group("ENS_MAA");
  const auto mesh_names = meshes.member_names();
  if (mesh_names.empty()) hdf5::fail_malformed("No meshes found in MED file");
  if (mesh_names.size() > 1) {
    hdf5::fail_malformed("MED file contains " + std::to_string(mesh_names.size()) +
                         " meshes; only single-mesh files are supported");
  }
  const std::string& mesh_name = mesh_names.front();
  const auto mesh_group = meshes.open_group(mesh_name);
  const auto dim = space_dimension(mesh_group);

  // The data sit in the mesh group itself or in its one time-step group.
  std::optional<hdf5::Group> step;
  if (!mesh_group.try_open_group("NOE")) {
    const auto steps = mesh_group.member_names();
    if (steps.empty()) hdf5::fail_malformed("No time-step groups found in mesh");
    if (steps.size() > 1) hdf5::fail_malformed("Multiple time-step groups found; only single step is supported");
    step = mesh_group.open_group(steps.front());
  }
  const hdf5::Group& data = step ? *step : mesh_group;

  // Everything the read takes is found, and its extents checked, before any value is read: the
  // file's budget then holds the values of the whole read.
  const auto coo = data.open_group("NOE").open_dataset("COO");
  const std::size_t nodes = find_nodes(coo, dim);
  const auto mai = data.open_group("MAI");
  std::vector<BlockDatasets> blocks;
  std::map<ElementType, std::size_t> elements;
  for (const auto& name : mai.member_names()) {
    const auto t = med_name_to_element_type(name);
    if (!t) {
      skip_block(mai, name);
      continue;
    }
    // Of "POG" and "POG2", the first listed is the block; the other is not read.
    if (elements.count(*t)) continue;
    const bool poly = *t == ElementType::PGON || *t == ElementType::PHED;
    blocks.push_back(poly ? find_poly_block(mai, *t == ElementType::PHED ? "POE" : name, *t) : find_regular_block(mai, name, *t));
    elements[*t] = blocks.back().elements;
  }
  std::vector<FamilyNames> families;
  if (const auto fas = file.try_open_group("FAS")) families = find_fas(*fas, mesh_name);
  const auto fields = find_fields(file, elements);

  mesh::UMeshBase mesh(read_nodal_data(coo, nodes, dim));
  const FamilyTable table = read_fas(file, families);
  for (const auto& b : blocks) {
    if (b.type == ElementType::PGON || b.type == ElementType::PHED) {
      auto p = b.type == ElementType::PGON ? read_polygon_block(b, nodes) : read_polyhedron_block(b, nodes);
      insert_block(mesh,
                   mesh::ElementBlockBase::new_poly(b.type, mesh::ArrayU64::from_vec(std::move(p.data)),
                                                    mesh::ArrayU64::from_vec(std::move(p.offsets))),
                   b.fam, table);
    } else {
      auto zeros = mesh::zeroed_buffer<std::uint64_t>(b.elements);
      insert_block(mesh, mesh::ElementBlockBase::new_regular(b.type, read_regular_block(b, nodes), mesh::ArrayU64::from_vec(std::move(zeros))),
                   b.fam, table);
    }
  }
  read_fields(file, fields, mesh);
  return mesh;
}

}  // namespace

std::variant<mesh::UMeshBase, VelkranIOError> read_med(const std::string& path) {
  try {
    const auto file = hdf5::File::open(path);
    return read_file(file);
  } catch (const hdf5::Failure& f) {
    return f.error;
  }
}

}  // namespace velkran::io::med
