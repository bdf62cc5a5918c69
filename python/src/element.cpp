#include "element.h"

#include "mesh/stop.h"

namespace py = pybind11;

namespace velkran::python {

py::str etype_to_str(mesh::ElementType t) {
  const auto n = mesh::name(t);
  return py::str(n.data(), n.size());
}

std::variant<mesh::ElementType, std::string> try_str_to_etype(std::string_view name) {
  const auto t = mesh::element_type_from_name(name);
  if (!t || *t == mesh::ElementType::SPLINE) return "Unsupported element type: " + std::string(name);
  return *t;
}

mesh::ElementType str_to_etype(std::string_view name) {
  auto t = try_str_to_etype(name);
  if (auto* err = std::get_if<std::string>(&t)) mesh::stop(std::move(*err));
  return std::get<mesh::ElementType>(t);
}

}  // namespace velkran::python
