/*
 * Turns a view's names into a Python list of str, and into the text form Class([...]) with each
 * name quoted by mesh::string_literal.
 */
#include "name_views.h"

#include "mesh/debug_text.h"

namespace py = pybind11;

namespace velkran::python {

py::list names_to_list(const std::vector<std::string>& names) {
  py::list out;
  for (const auto& name : names) out.append(py::str(name.data(), name.size()));
  return out;
}

std::string names_repr(std::string_view class_name, const std::vector<std::string>& names) {
  std::string out(class_name);
  out += "([";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Separators go before every name but the first, so no names print as Class([]).
    if (i) out += ", ";
    out += mesh::string_literal(names[i]);
  }
  return out + "])";
}

}  // namespace velkran::python
