#include "io/med/med_families.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <unordered_set>

#include "io/hdf5/library.h"
#include "io/hdf5/sliced_write.h"
#include "io/med/med_layout.h"
#include "mesh/array_buffer.h"
#include "mesh/debug_text.h"
#include "mesh/fixed_hash.h"

namespace velkran::io::med {

using mesh::ElementType;
using NameList = std::vector<std::string>;

namespace {

// Group names take one row of this many bytes in `NOM`.
constexpr std::size_t kNameWidth = 80;
// Element families are numbered negatively in files (node families positively, 0 for none), so
// the mesh's family n is -n there: numbers above 2^63 have no negative. 2^63 itself is -2^63, what
// a file's -2^63 reads as.
constexpr std::uint64_t kLargestFamily = std::uint64_t{1} << 63;

[[noreturn]] void refuse(std::string message) { throw hdf5::Failure{encode_error(std::move(message))}; }

// The bytes of a group name's row, before its padding: what the reader gives back as the name
// (see `name_of_row`). That is the name's UTF-8 when it fits in the row; otherwise, for a name of
// characters up to U+00FF (one read byte by byte from a one-byte file, or cut inside a character
// by another writer), one byte per character, provided those bytes fit and are not UTF-8, which
// would read as other characters. Nothing for a name too long for both forms. The name is UTF-8,
// not empty and does not end in padding (the caller refuses the others).
std::optional<std::string> row_of_name(std::string_view name) {
  if (name.size() <= kNameWidth) return std::string(name);
  std::string bytes;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
    } else if (lead == 0xC2 || lead == 0xC3) {  // U+0080 to U+00FF; UTF-8 has the next byte
      bytes += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(name[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
    if (bytes.size() > kNameWidth) return std::nullopt;
  }
  if (mesh::is_utf8(bytes)) return std::nullopt;
  return bytes;
}

// What the file cannot hold is refused before anything is written: a family number without a
// negative, and a group name its row would not give back: the empty name (no row gives it) and
// one ending in a space or a NUL (the padding, dropped on reading) would come back merged with
// another group or not at all; a longer name would come back cut and merged with any other name
// of the same first 80 bytes. The rows of the names that are written are the plan's.
void check_writable(const mesh::UMeshView& mesh, FamilyPlan& plan) {
  for (const auto& [t, block] : mesh.element_blocks) {
    const auto renumbered = plan.renumbered.find(t);
    const auto standard = block.families.to_standard();
    for (const std::uint64_t number : standard.values()) {
      if (number <= kLargestFamily) continue;
      if (renumbered != plan.renumbered.end() && renumbered->second.count(number)) continue;
      refuse("MED element family numbers go up to 2^63: the " + std::string(mesh::name(t)) + " block has family " +
             std::to_string(number));
    }
  }
  for (const auto& [number, names] : plan.table) {
    for (const auto& name : names) {
      if (plan.rows.count(name)) continue;
      if (name.empty()) refuse("MED group names cannot be empty: group \"\"");
      if (name.back() == ' ' || name.back() == '\0') {
        refuse("MED group names cannot end in a space or a NUL: group " + mesh::string_literal(name));
      }
      if (!mesh::is_utf8(name)) {
        refuse("MED group names must be UTF-8: group " + mesh::string_literal(name) + " is not");
      }
      auto row = row_of_name(name);
      if (!row) {
        refuse("MED group names hold at most 80 bytes: group " + mesh::string_literal(name) + " has " +
               std::to_string(name.size()));
      }
      plan.rows.emplace(name, std::move(*row));
    }
  }
}

// The file's number of element family n, for n up to 2^63.
std::int64_t file_family(std::uint64_t n) { return static_cast<std::int64_t>(std::uint64_t{0} - n); }

// The distinct values of a family array, ascending.
std::vector<std::uint64_t> distinct_numbers(std::span<const std::uint64_t> families) {
  std::unordered_set<std::uint64_t, mesh::FixedHash> seen(families.begin(), families.end());
  std::vector<std::uint64_t> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

// The names (ascending) of the block's groups that hold family `number`.
NameList groups_of(const mesh::GroupMap& groups, std::uint64_t number) {
  NameList names;
  for (const auto& [name, numbers] : groups) {
    if (numbers.count(number)) names.push_back(name);
  }
  return names;
}

// A name as the file row holds it: trailing blanks and NULs are padding. The rest is the name's
// UTF-8 when it is UTF-8; otherwise the row comes from a one-byte encoding (or was cut inside a
// character) and each byte is one character U+0000 to U+00FF.
std::string name_of_row(std::span<const std::int8_t> row) {
  std::size_t end = row.size();
  while (end > 0 && (row[end - 1] == 0 || row[end - 1] == ' ')) --end;
  const std::string_view bytes(reinterpret_cast<const char*>(row.data()), end);
  if (mesh::is_utf8(bytes)) return std::string(bytes);
  std::string name;
  for (const char b : bytes) mesh::append_utf8(name, static_cast<unsigned char>(b));
  return name;
}

// The rows of group names of one family member, `GRO/NOM`: a two-dimensional byte dataset or one
// dimension of fixed byte arrays. Nothing without `GRO` or `NOM`, or when `NOM` has another shape
// (the family has no names).
std::optional<hdf5::Dataset> name_rows(const hdf5::Group& family) {
  const auto gro = family.try_open_group("GRO");
  if (!gro) return std::nullopt;
  auto nom = gro->try_open_dataset("NOM");
  if (!nom) return std::nullopt;
  const auto dims = nom->dims();
  const auto inner = nom->element_dims();
  if ((dims.size() == 2 && inner.empty()) || (dims.size() == 1 && inner.size() == 1)) return nom;
  return std::nullopt;
}

// The group names of a `NOM` found by `name_rows`, one per row that yields one.
NameList read_group_names(const hdf5::Dataset& nom) {
  const auto dims = nom.dims();
  const auto inner = nom.element_dims();
  const std::size_t width = inner.empty() ? dims[1] : inner[0];
  const auto bytes = nom.read<std::int8_t>();
  NameList names;
  for (std::size_t at = 0; width > 0 && at + width <= bytes.size(); at += width) {
    auto name = name_of_row(bytes.span().subspan(at, width));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

// --- writing ------------------------------------------------------------------------------------

FamilyPlan plan_families(const mesh::UMeshView& mesh) {
  FamilyPlan plan;
  const bool any_groups = std::any_of(mesh.element_blocks.begin(), mesh.element_blocks.end(),
                                      [](const auto& entry) { return !entry.second.groups->empty(); });
  if (!any_groups) {  // every number means "no group" everywhere
    for (const auto& [t, block] : mesh.element_blocks) {
      const auto standard = block.families.to_standard();
      const auto values = standard.values();
      plan.writes_fam |= std::any_of(values.begin(), values.end(), [](std::uint64_t n) { return n != 0; });
    }
    check_writable(mesh, plan);
    return plan;
  }

  // Where a number stands for groups, its meaning is the list of names together with the
  // dimension of the blocks it is used in.
  using Meaning = std::pair<mesh::Dimension, NameList>;
  struct Use {
    ElementType type;
    std::uint64_t number;
    Meaning meaning;
  };
  std::vector<Use> uses;
  std::map<std::uint64_t, std::set<Meaning>> meanings_of_number;
  for (const auto& [t, block] : mesh.element_blocks) {
    for (auto number : distinct_numbers(block.families.to_standard().values())) {
      Meaning meaning{mesh::dimension(t), groups_of(block.groups.get(), number)};
      meanings_of_number[number].insert(meaning);
      uses.push_back({t, number, std::move(meaning)});
    }
  }
  // A number without groups is kept (the table gives it none, and it reads back as it was); one
  // with groups when it has that one meaning everywhere, and never 0.
  const auto kept = [&](const Use& u) {
    return u.meaning.second.empty() || (meanings_of_number[u.number].size() == 1 && u.number != 0);
  };
  std::map<Meaning, std::uint64_t> fresh_of_meaning;
  std::uint64_t next = 1;
  const auto fresh_number = [&](const Meaning& meaning) {
    if (auto it = fresh_of_meaning.find(meaning); it != fresh_of_meaning.end()) return it->second;
    while (meanings_of_number.count(next)) ++next;
    const auto number = next++;
    fresh_of_meaning.emplace(meaning, number);
    return number;
  };
  for (const auto& u : uses) {
    std::uint64_t number = u.number;
    if (!kept(u)) number = fresh_number(u.meaning);
    if (number != u.number) plan.renumbered[u.type][u.number] = number;
    if (!u.meaning.second.empty()) plan.table[number] = u.meaning.second;
    plan.writes_fam |= number != 0;
  }
  check_writable(mesh, plan);
  return plan;
}

void write_families(hdf5::File& file, const FamilyPlan& plan) {
  auto fas = file.create_group("FAS");
  auto families = fas.create_group(std::string(kMeshName));
  auto zero = families.create_group("FAMILLE_ZERO");
  write_scalar_attr(zero, "NUM", 0);
  if (plan.table.empty()) return;
  auto elements = families.create_group("ELEME");
  for (const auto& [number, names] : plan.table) {
    auto family = elements.create_group("FAM_" + std::to_string(number) + "_");
    write_scalar_attr(family, "NUM", file_family(number));
    auto gro = family.create_group("GRO");
    write_scalar_attr(gro, "NBR", names.size());
    std::vector<std::int8_t> rows(names.size() * kNameWidth, ' ');
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& row = plan.rows.at(names[i]);
      std::memcpy(rows.data() + i * kNameWidth, row.data(), row.size());
    }
    gro.write_byte_rows_dataset("NOM", rows, kNameWidth);
  }
}

void write_fam_dataset(hdf5::Group& block_group, const FamilyPlan& plan, ElementType t, const mesh::ArrayU64& families) {
  if (!plan.writes_fam) return;
  const auto standard = families.to_standard();
  const auto values = standard.values();
  const auto renumbered = plan.renumbered.find(t);
  const auto file_number = [&](std::uint64_t number) {
    if (renumbered == plan.renumbered.end()) return file_family(number);
    const auto it = renumbered->second.find(number);
    return file_family(it == renumbered->second.end() ? number : it->second);
  };
  auto fam = hdf5::write_sliced<std::int64_t>(
      block_group, "FAM", {values.size()}, [&](std::size_t first, std::span<std::int64_t> out) {
        // Families come in runs of one number: the last one looked up is kept. Pieces of a slice
        // are filled at once on the pool, each with its own.
        std::uint64_t last = 0;
        std::int64_t last_file = file_number(0);
        for (std::size_t i = 0; i < out.size(); ++i) {
          const std::uint64_t number = values[first + i];
          if (number != last) {
            last = number;
            last_file = file_number(number);
          }
          out[i] = last_file;
        }
      });
  write_scalar_attr(fam, "CGT", 1);
  write_scalar_attr(fam, "NBR", values.size());
}

// --- reading ------------------------------------------------------------------------------------

std::vector<FamilyNames> find_fas(const hdf5::Group& fas, const std::string& mesh_name) {
  std::vector<FamilyNames> out;
  const auto families = fas.try_open_group(mesh_name);
  if (!families) return out;
  const auto elements = families->try_open_group("ELEME");
  if (!elements) return out;
  for (const auto& member_name : elements->member_names()) {
    const auto member = elements->try_open_group(member_name);
    if (!member || !member->has_attr("NUM")) continue;
    FamilyNames family{member->read_scalar_i64_attr("NUM"), {}};
    if (const auto nom = name_rows(*member)) {
      nom->plan_read();
      family.rows = "/FAS/" + mesh_name + "/ELEME/" + member_name + "/GRO/NOM";
    }
    out.push_back(std::move(family));
  }
  return out;
}

FamilyTable read_fas(const hdf5::File& file, const std::vector<FamilyNames>& families) {
  FamilyTable table;
  for (const auto& family : families) {
    table[family.number] = family.rows.empty() ? NameList{} : read_group_names(file.open_dataset(family.rows));
  }
  return table;
}

std::optional<hdf5::Dataset> find_fam_array(const hdf5::Group& block_group, std::size_t elements,
                                            std::string_view med_name) {
  auto fam = block_group.try_open_dataset("FAM");
  if (!fam || fam->ndim() != 1) return std::nullopt;
  if (const auto n = fam->count_1d<std::int64_t>(); n != elements) {
    hdf5::fail_malformed("FAM of " + std::string(med_name) + " holds " + std::to_string(n) + " values for " +
                         std::to_string(elements) + " elements");
  }
  fam->plan_read();
  return fam;
}

void apply_families(mesh::ElementBlockBase& block, const std::optional<hdf5::Dataset>& fam, const FamilyTable& elements) {
  if (!fam) return;
  // The groups are found by the file's own numbers, which stand for the families until the
  // renumbering: n and -n may both be in a file and mean different groups. They are read straight
  // into the block's array with their bits kept (signed and unsigned integers of one width may
  // alias); their length was checked against the block's when `FAM` was found.
  auto bits = mesh::buffer_for_overwrite<std::uint64_t>(block.len());
  mesh::prefault_pages(bits);
  fam->read_into<std::int64_t>(std::span<std::int64_t>(reinterpret_cast<std::int64_t*>(bits.data()), bits.size()));
  mesh::GroupMap groups;
  if (!elements.empty()) {
    for (auto number : distinct_numbers(bits)) {
      if (number == 0) continue;
      const auto it = elements.find(static_cast<std::int64_t>(number));
      if (it == elements.end()) continue;
      for (const auto& name : it->second) groups[name].insert(number);
    }
  }
  if (groups.empty()) {
    // -n as n: unsigned negation, so -2^63 reads as 2^63.
    for (auto& n : bits) {
      if (static_cast<std::int64_t>(n) < 0) n = std::uint64_t{0} - n;
    }
    block.families = mesh::ArrayU64::from_vec(std::move(bits));
    return;
  }
  block.families = mesh::ArrayU64::from_vec(std::move(bits));
  block.groups = mesh::ArcGroups(std::move(groups));
  block.recompute_families();
}

}  // namespace velkran::io::med
