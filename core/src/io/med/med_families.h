// Groups in MED files. A MED file records membership through families: every element carries a
// family number (the block's `FAM` dataset) and one table for the whole mesh (`FAS`) lists the
// group names of each number; family 0 (`FAMILLE_ZERO`) has no group. The mesh model keeps the
// same per block: one family number per element and, per group, the set of numbers in it.
// Element families are numbered negatively in files: the mesh's family n is -n there, and a
// file's -n is read as n.
//
// Writing plans the file's numbers first. A number is kept where it means no group, and where it
// means one list of groups wherever it is used, in blocks of one dimension; any other use gets a
// number of its own per dimension and list, unique across blocks and never 0, so every element
// reads back with exactly its groups. Other readers (gmsh) give a family the elements of one
// dimension only, so a family with groups never spans two. Reading rebuilds each block's groups
// from its `FAM` numbers and the table, then renumbers the block's families. A group name is read
// as UTF-8 when its bytes are UTF-8, otherwise one character per byte (older one-byte files, names
// another writer cut inside a character); the writer writes back such a name in the same bytes
// when its UTF-8 is too long for the row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/hdf5/objects.h"
#include "mesh/umesh.h"

namespace velkran::io::med {

// The group names of each family number of a file, by (signed) number.
using FamilyTable = std::map<std::int64_t, std::vector<std::string>>;

struct FamilyPlan {
  // Per block, the file number of every family number that changes; the others stay.
  std::map<mesh::ElementType, std::unordered_map<std::uint64_t, std::uint64_t>> renumbered;
  // The group names (ascending) of every file number that has groups, by number.
  std::map<std::uint64_t, std::vector<std::string>> table;
  // The bytes of each of those names in its row of `NOM`, before the padding.
  std::map<std::string, std::string> rows;
  // Some element has a file number other than 0: then every block gets a `FAM` dataset, since
  // other readers (meshio) refuse a file where only some blocks have one.
  bool writes_fam = false;
};

// Refuses with `Encode`, before anything is written, a mesh the file cannot hold: a family number
// above 2^63 (it has no negative), or a group name that would not read back as it is: empty,
// ending in a space or a NUL, or too long for its row of 80 bytes. A name's row holds its UTF-8,
// or, when that is too long, one byte per character for a name of characters up to U+00FF whose
// bytes are then not UTF-8 (such as a name read byte by byte).
FamilyPlan plan_families(const mesh::UMeshView& mesh);
// Writes `FAS`: the family group of the mesh, `FAMILLE_ZERO` and, when some number has groups,
// `ELEME` with one family group per number holding its names as records of 80 bytes.
void write_families(hdf5::File& file, const FamilyPlan& plan);
// Writes the `FAM` dataset of block `t` in the plan's file numbers, a slice at a time; nothing
// when the plan writes none.
void write_fam_dataset(hdf5::Group& block_group, const FamilyPlan& plan, mesh::ElementType t,
                       const mesh::ArrayU64& families);

// One element family of the file's table, found: its number and the path of the rows of its
// group names in the file (empty when it has none), opened again to be read: the library keeps
// kilobytes for every open dataset, and a file may have very many families.
struct FamilyNames {
  std::int64_t number;
  std::string rows;
};
// The element families (`ELEME`) of the mesh's family group in `FAS`, the reads of their names
// planned in the file's budget; none when the mesh has no family group. Node families are not
// part of the mesh model and are not read. What is optional may be absent: the family group,
// `ELEME`, a member's `NUM` (the member is passed over) or its `GRO` and `NOM` (it has no
// names), and a member that is no group is passed over; what is there is read, or the read
// fails. A `NOM` of another shape than rows of bytes gives no names.
std::vector<FamilyNames> find_fas(const hdf5::Group& fas, const std::string& mesh_name);
// The table of the families found: the group names of each number, a later family of a number
// replacing an earlier one.
FamilyTable read_fas(const hdf5::File& file, const std::vector<FamilyNames>& families);
// A block's `FAM` dataset, its read planned; nothing when the block has none, or one of other
// than one dimension. One of another length than the block's `elements` fails with
// `MalformedFile` (the block named by `med_name`) before it is read.
std::optional<hdf5::Dataset> find_fam_array(const hdf5::Group& block_group, std::size_t elements,
                                            std::string_view med_name);
// Gives a newly read block the groups the table lists for its file family numbers, read from its
// `FAM` dataset, and renumbers its families; a block without groups keeps the file's numbers, -n
// read as n.
void apply_families(mesh::ElementBlockBase& block, const std::optional<hdf5::Dataset>& fam, const FamilyTable& elements);

}  // namespace velkran::io::med
