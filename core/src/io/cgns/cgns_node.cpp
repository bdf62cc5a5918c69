#include "io/cgns/cgns_node.h"

#include <array>
#include <utility>

#include "io/hdf5/library.h"

namespace velkran::io::cgns_io {

using mesh::ElementType;

namespace {

constexpr std::array<std::pair<ElementType, std::int32_t>, 8> kCodes = {{
    {ElementType::VERTEX, 2},
    {ElementType::SEG2, 3},
    {ElementType::TRI3, 5},
    {ElementType::QUAD4, 7},
    {ElementType::PGON, 22},
    {ElementType::TET4, 10},
    {ElementType::HEX8, 17},
    {ElementType::PHED, 23},
}};

// Labels are read through a string of this many bytes.
constexpr std::size_t kLabelRead = 64;

bool is_blank(char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  throw hdf5::Failure{encode_error("invalid attribute '" + name + "': string error: " + why)};
}

}  // namespace

std::optional<std::int32_t> cgns_code(ElementType t) {
  for (const auto& [type, code] : kCodes) {
    if (type == t) return code;
  }
  return std::nullopt;
}

std::optional<ElementType> element_type_of_cgns_code(std::int64_t code) {
  for (const auto& [type, c] : kCodes) {
    if (c == code) return type;
  }
  return std::nullopt;
}

void write_str_attr(hdf5::Object& node, const std::string& name, std::string_view value, std::size_t capacity) {
  if (value.size() > capacity) refuse(name, "insufficient capacity for fixed sized string");
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (static_cast<unsigned char>(value[i]) > 127) refuse(name, "the byte at index " + std::to_string(i) + " is not ASCII");
  }
  node.write_fixed_string_attr(name, value, capacity);
}

void write_node_attrs(hdf5::Object& node, std::string_view name, std::string_view label, std::string_view type,
                      std::int32_t flags) {
  write_str_attr(node, "label", label, 33);
  write_str_attr(node, "name", name, 33);
  write_str_attr(node, "type", type, 3);
  node.write_attr("flags", std::span<const std::int32_t>(&flags, 1));
}

hdf5::Group create_node(const hdf5::Group& parent, const std::string& name, std::string_view label,
                        std::string_view type, std::int32_t flags) {
  auto node = parent.create_group(name);
  write_node_attrs(node, name, label, type, flags);
  return node;
}

std::string cgns_label(const hdf5::Group& node) {
  std::string text = node.read_fixed_string_attr(node.has_attr(" label") ? " label" : "label", kLabelRead);
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

Child find_first_child_with_label(const hdf5::Group& node, const std::string& path, const std::string& label) {
  for (const auto& name : node.member_names()) {
    auto child = node.try_open_group(name);
    if (!child) continue;
    try {
      if (cgns_label(*child) != label) continue;
    } catch (const hdf5::Failure& f) {
      if (!hdf5::is_library_failure(f)) throw;
      continue;
    }
    return {std::move(*child), (path == "/" ? path : path + "/") + name};
  }
  throw hdf5::Failure{parse_error("no child with label '" + label + "' in '" + path + "'")};
}

}  // namespace velkran::io::cgns_io
