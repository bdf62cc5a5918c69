#include "io/med/med_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "io/hdf5/library.h"
#include "io/med/med_layout.h"
#include "mesh/array_buffer.h"

namespace velkran::io::med {

using mesh::ElementType;

namespace {

// The one time step of a written field: step 1, iteration 1.
constexpr std::string_view kFieldStep = "0000000000000000000100000000000000000001";
// The MED code of 64-bit float values.
constexpr std::int64_t kFloat64 = 6;
// Each component name takes this many characters in `NOM`.
constexpr std::size_t kComponentNameWidth = 16;

struct BlockValues {
  std::size_t elements;
  mesh::ArrayF64 values;
};

// MED keeps values per element: a field array without axes, one value for the whole block, is
// written as that value for every element (and reads back as a field of one component).
BlockValues block_values(std::size_t elements, const mesh::ArrayF64& values) {
  if (values.ndim() != 0) return {elements, values};
  return {elements, mesh::ArrayF64::from_vec(mesh::filled_buffer(elements, values.data()[0]))};
}

using FieldBlocks = std::map<ElementType, BlockValues>;

// The number of components: that of the first block with elements (its values per element,
// rounded down), 1 when no block has any.
std::size_t component_count(const FieldBlocks& blocks) {
  for (const auto& [t, b] : blocks) {
    if (b.elements > 0) return b.values.size() / b.elements;
  }
  return 1;
}

std::string padded(std::string text) {
  text.resize(kComponentNameWidth, ' ');
  return text;
}

// One component: the field's own name (its first 16 bytes); otherwise "V1", "V2", ...
std::string component_names(const std::string& field, std::size_t components) {
  if (components == 1) return padded(field.substr(0, kComponentNameWidth));
  std::string names;
  for (std::size_t i = 1; i <= components; ++i) names += padded(fmt::format("V{}", i));
  return names;
}

// Writes `CO`: the values of one block component by component.
hdf5::Dataset write_values(hdf5::Group& profile, const BlockValues& b, std::size_t components) {
  const auto values = b.values.to_standard();
  const std::size_t count = values.size(), required = b.elements * components;
  if (count != required) {
    throw hdf5::Failure{invalid_layout(count < required ? ShapeErrorKind::OutOfBounds : ShapeErrorKind::IncompatibleShape)};
  }
  const auto flat = values.values();
  if (components == 1) return profile.write_dataset<double>("CO", flat);
  auto out = mesh::zeroed_buffer<double>(required);
  for (std::size_t e = 0; e < b.elements; ++e) {
    for (std::size_t c = 0; c < components; ++c) out[c * b.elements + e] = flat[e * components + c];
  }
  return profile.write_dataset<double>("CO", out);
}

void write_field(hdf5::Group& cha, const std::string& name, const FieldBlocks& blocks) {
  const std::size_t components = component_count(blocks);
  auto field = cha.create_group(name);
  write_scalar_attr(field, "TYP", kFloat64);
  write_scalar_attr(field, "NCO", components);
  write_fixed_bytes_attr<8>(field, "MAI", kMeshName);
  write_fixed_bytes_attr<8>(field, "UNI", "");
  write_fixed_bytes_attr<8>(field, "UNT", "");
  // A fixed-length string, as every other MED string attribute: readers of MED files expect one.
  const auto names = component_names(name, components);
  field.write_fixed_string_attr("NOM", names, std::max<std::size_t>(names.size(), 1));
  auto step = field.create_group(std::string(kFieldStep));
  write_scalar_attr(step, "NDT", 1);
  write_scalar_attr(step, "NOR", 1);
  write_scalar_attr(step, "PDT", 0.0);
  write_scalar_attr(step, "RDT", -1);
  write_scalar_attr(step, "ROR", -1);
  for (const auto& [t, b] : blocks) {
    const auto type_name = med_name(t);
    if (!type_name) continue;  // the block writer has refused such a block already
    auto entity = step.create_group("MAI." + std::string(*type_name));
    write_fixed_bytes_attr<1>(entity, "GAU", "");
    write_fixed_bytes_attr<23>(entity, "PFL", kNoProfile);
    auto profile = entity.create_group(std::string(kNoProfile));
    write_scalar_attr(profile, "NBR", b.elements);
    write_scalar_attr(profile, "NGA", 1);
    write_fixed_bytes_attr<1>(profile, "GAU", "");
    auto co = write_values(profile, b, components);
    write_scalar_attr(co, "CGT", 1);
  }
}

// A scalar integer attribute, or `otherwise` when the object has none.
std::int64_t int_attr_or(const hdf5::Object& object, const std::string& name, std::int64_t otherwise) {
  return object.has_attr(name) ? object.read_scalar_i64_attr(name) : otherwise;
}

// The first member of a field group that is a group, with its name: the time step read.
std::optional<std::pair<std::string, hdf5::Group>> first_step(const hdf5::Group& field) {
  for (const auto& name : field.member_names()) {
    if (auto step = field.try_open_group(name)) return std::pair{name, std::move(*step)};
  }
  return std::nullopt;
}

// The number of values of `CO`; none when it holds no one-dimensional numbers (of other
// dimensions, or fixed arrays).
std::size_t value_count(const hdf5::Dataset& co) {
  if (co.ndim() != 1 || !co.element_dims().empty()) return 0;
  return co.count_1d<double>();
}

[[noreturn]] void fail_layout(ShapeErrorKind kind) { throw hdf5::Failure{invalid_layout(kind)}; }

// Checks that `CO` shapes into one row per element of a block of `elements`: with one component
// its values are the rows, whatever `NBR` says; otherwise `NCO` x `NBR` component-major values
// make `NBR` rows. Returns the values to read.
std::size_t checked_values(const hdf5::Dataset& co, std::int64_t components, std::int64_t count, std::size_t elements) {
  const std::size_t available = value_count(co);
  if (components == 1) {
    if (available != elements) fail_layout(ShapeErrorKind::IncompatibleShape);
    return available;
  }
  if (components < 0 || count < 0) fail_layout(ShapeErrorKind::RangeLimited);
  const auto nco = static_cast<std::size_t>(components), nbr = static_cast<std::size_t>(count);
  std::size_t required;
  if (__builtin_mul_overflow(nco, nbr, &required) || required > available) fail_layout(ShapeErrorKind::OutOfBounds);
  if (required < available) fail_layout(ShapeErrorKind::IncompatibleShape);
  if (nbr != elements) fail_layout(ShapeErrorKind::IncompatibleShape);
  return available;
}

// The values of one field on the element types of `elements` that the mesh has blocks of, in
// member order.
void find_field(const hdf5::Group& field, const std::string& name, const std::map<ElementType, std::size_t>& elements,
                std::vector<FieldValues>& out) {
  const std::int64_t components = int_attr_or(field, "NCO", 1);
  const auto found = first_step(field);
  if (!found) return;
  const auto& [step_name, step] = *found;
  for (const auto& member : step.member_names()) {
    if (member.size() <= 3 || member.compare(0, 4, "MAI.") != 0) continue;
    const auto type = med_name_to_element_type(std::string_view(member).substr(4));
    if (!type) continue;
    // Values of a type the mesh has no block of are dropped unread.
    const auto block = elements.find(*type);
    if (block == elements.end()) continue;
    const auto entity = step.try_open_group(member);
    if (!entity) continue;
    const auto profile = entity->try_open_group(std::string(kNoProfile));
    if (!profile) continue;
    const std::int64_t count = int_attr_or(*profile, "NBR", 0);
    const auto co = profile->try_open_dataset("CO");
    if (!co) continue;
    const std::size_t values = checked_values(*co, components, count, block->second);
    if (values != 0) co->plan_read();
    out.push_back({name, *type, components == 1 ? 1 : static_cast<std::size_t>(components), block->second,
                   "/CHA/" + name + "/" + step_name + "/" + member + "/" + std::string(kNoProfile) + "/CO",
                   values});
  }
}

}  // namespace

void write_fields(hdf5::File& file, const mesh::UMeshView& mesh) {
  std::map<std::string, FieldBlocks> fields;
  for (const auto& [t, block] : mesh.element_blocks) {
    for (const auto& [name, values] : block.fields) fields[name].emplace(t, block_values(block.len(), values));
  }
  if (fields.empty()) return;
  auto cha = file.create_group("CHA");
  for (const auto& [name, blocks] : fields) write_field(cha, name, blocks);
}

std::vector<FieldValues> find_fields(const hdf5::File& file, const std::map<ElementType, std::size_t>& elements) {
  std::vector<FieldValues> out;
  const auto cha = file.try_open_group("CHA");
  if (!cha) return out;
  for (const auto& name : cha->member_names()) {
    if (const auto field = cha->try_open_group(name)) find_field(*field, name, elements, out);
  }
  return out;
}

void read_fields(const hdf5::File& file, const std::vector<FieldValues>& fields, mesh::UMeshBase& mesh) {
  for (const auto& f : fields) {
    const auto co = file.open_dataset(f.path);
    mesh::ArrayF64 array;
    if (f.components == 1) {
      auto values = mesh::buffer_for_overwrite<double>(f.values);
      co.read_range<double>(0, values);
      array = mesh::ArrayF64::from_vec(std::move(values));
    } else {
      auto rows = read_row_major<double>(co, f.rows, f.components, {}, [](double x) { return x; });
      array = mesh::ArrayF64(mesh::Shape{f.rows, f.components}, std::move(rows));
    }
    mesh.element_blocks.at(f.type).fields.insert_or_assign(f.name, std::move(array));
  }
}

}  // namespace velkran::io::med
