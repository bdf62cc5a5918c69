#include "io/hdf5/hdf_utils.h"

#include <fmt/format.h>
#include <hdf5.h>

#include <limits>
#include <utility>

#include "io/hdf5/library.h"
#include "mesh/debug_text.h"

namespace velkran::io::hdf5 {

namespace {

// Fixed-length strings are read through a string of this many bytes.
constexpr std::size_t kFixedStringRead = 64;

std::string size_class(std::size_t bytes) { return fmt::format("U{}", bytes); }

// The printed description of a datatype that is not a string: its kind and size class.
std::string describe_type(hid_t type) {
  const std::size_t size = H5Tget_size(type);
  switch (H5Tget_class(type)) {
    case H5T_INTEGER:
      return (H5Tget_sign(type) == H5T_SGN_NONE ? "Unsigned(" : "Integer(") + size_class(size) + ")";
    case H5T_FLOAT: return "Float(" + size_class(size) + ")";
    case H5T_ENUM: return "Enum(" + size_class(size) + ")";
    case H5T_COMPOUND: return "Compound(" + size_class(size) + ")";
    case H5T_ARRAY: return "FixedArray(" + size_class(size) + ")";
    case H5T_VLEN: return "VarLenArray";
    case H5T_REFERENCE: return "Reference";
    case H5T_OPAQUE: return "Opaque(" + size_class(size) + ")";
    case H5T_BITFIELD: return "Bitfield(" + size_class(size) + ")";
    case H5T_TIME: return "Time";
    default: return "Unknown";
  }
}

std::string read_fixed_string(hid_t attr, H5T_cset_t cset) {
  const Handle memory(call([] { return H5Tcopy(H5T_C_S1); }));
  call([&] { return H5Tset_size(memory.id(), kFixedStringRead); });
  call([&] { return H5Tset_strpad(memory.id(), H5T_STR_NULLPAD); });
  call([&] { return H5Tset_cset(memory.id(), cset); });
  std::string text(kFixedStringRead, '\0');
  call([&] { return H5Aread(attr, memory.id(), text.data()); });
  text.erase(text.find_last_not_of('\0') + 1);
  return text;
}

std::string read_varlen_string(hid_t attr, H5T_cset_t cset) {
  const Handle memory(call([] { return H5Tcopy(H5T_C_S1); }));
  call([&] { return H5Tset_size(memory.id(), H5T_VARIABLE); });
  call([&] { return H5Tset_strpad(memory.id(), H5T_STR_NULLTERM); });
  call([&] { return H5Tset_cset(memory.id(), cset); });
  char* value = nullptr;
  call([&] { return H5Aread(attr, memory.id(), &value); });
  std::string text = value ? std::string(value) : std::string();
  H5free_memory(value);
  return text;
}

bool is_space(char32_t c) { return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0; }

}  // namespace

std::string read_group_attr(const Object& object, const std::string& name) {
  LibraryLock lock;
  const Handle attr = object.open_attr(name);
  const Handle type(call([&] { return H5Aget_type(attr.id()); }));
  if (call([&] { return H5Tget_class(type.id()); }) != H5T_STRING) {
    fail_malformed("Unexpected string type: " + describe_type(type.id()));
  }
  const H5T_cset_t cset = call([&] { return H5Tget_cset(type.id()); });
  const bool variable = call([&] { return H5Tis_variable_str(type.id()); }) > 0;
  const Handle space(call([&] { return H5Aget_space(attr.id()); }));
  if (call([&] { return H5Sget_simple_extent_type(space.id()); }) != H5S_SCALAR) {
    fail("ndim mismatch: expected scalar, got " +
         std::to_string(call([&] { return H5Sget_simple_extent_ndims(space.id()); })));
  }
  return variable ? read_varlen_string(attr.id(), cset) : read_fixed_string(attr.id(), cset);
}

std::string read_string_data(const Group& group) {
  const auto bytes = group.open_dataset(" data").read_1d<std::int8_t>();
  std::u32string chars;
  for (auto b : bytes) {
    if (b == 0) break;
    chars.push_back(static_cast<unsigned char>(b));
  }
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  std::string text;
  for (std::size_t i = begin; i < end; ++i) mesh::append_utf8(text, chars[i]);
  return text;
}

IndexArray open_index_array(const Group& group) {
  auto data = group.open_dataset(" data");
  const auto type = read_group_attr(group, "type");
  if (type != "I4" && type != "I8") fail_malformed("Unexpected index array type: " + type);
  return {std::move(data), type == "I4"};
}

std::vector<std::int64_t> read_index_array(const IndexArray& array, std::optional<std::size_t> first) {
  const std::size_t n = first.value_or(std::numeric_limits<std::size_t>::max());
  if (array.narrow) {
    const auto values = array.data.read_first<std::int32_t>(n);
    return {values.begin(), values.end()};
  }
  return array.data.read_first<std::int64_t>(n).to_vec();
}

std::vector<std::int64_t> read_index_array(const Group& group, std::optional<std::size_t> first) {
  return read_index_array(open_index_array(group), first);
}

}  // namespace velkran::io::hdf5
