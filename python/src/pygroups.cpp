// GroupsMapping and GroupRef: listing, lookup, assignment, deletion and renaming of groups, and
// the members of one group: listing, counting, extraction, adding and removing.
#include "pygroups.h"

#include <set>
#include <vector>

#include "element_ids.h"
#include "field_names.h"
#include "mesh/debug_text.h"
#include "name_views.h"
#include "pyumesh.h"
#include "select.h"
#include "select/select_ids.h"
#include "support/args.h"
#include "support/class_object.h"

namespace py = pybind11;

namespace velkran::python {

namespace {

// Casts the stored object back to the UMesh it holds; the view's `mesh` field keeps that object
// alive, so the reference stays valid for the whole call.
PyUMesh& umesh_of(const py::object& mesh) { return mesh.cast<PyUMesh&>(); }

// The elements a selector names, evaluated under a shared borrow released before returning:
// element ids from a dictionary as given (order, repeats and out-of-range indices kept), any
// other selector evaluated on the whole mesh.
mesh::ElementIds selected_ids(PyUMesh& umesh, py::handle source) {
  // The selector is decoded before any borrow is taken, so a malformed selector fails without
  // touching the mesh.
  Selector selector = extract_selector(source);
  // A dictionary of ids needs nothing from the mesh, so it is returned without taking a borrow at
  // all.
  if (auto* ids = std::get_if<mesh::ElementIds>(&selector)) return std::move(*ids);
  // The shared borrow lives only until this function returns, which lets callers take the
  // exclusive borrow right after without a conflict.
  auto read = umesh.read(OnConflict::Fatal);
  const auto& selection = *std::get<select::SelectionPtr>(selector);
  return select::select_ids(read.checked(reads_of(selection)), selection);
}

// --- GroupsMapping -------------------------------------------------------------------------------

// Every group name held by some block, once each, in byte order.
std::vector<std::string> sorted_names(const PyGroupsMapping& self) {
  // The set removes repeats and orders the names: a group "wall" held by two blocks is listed
  // once.
  std::set<std::string> names;
  auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
  for (const auto& [t, b] : read.mesh().element_blocks) {
    for (const auto& [name, families] : b.groups.get()) names.insert(name);
  }
  return {names.begin(), names.end()};
}

// Takes its own shared borrow, so it must not be called while the same mesh is already borrowed
// exclusively.
bool has_group(const py::object& mesh, const std::string& name) {
  auto read = umesh_of(mesh).read(OnConflict::Fatal);
  return read.mesh().has_group(name);
}


// Replaces the group's members by the elements `source` names; a source naming this very group
// is evaluated before anything changes, so it sees the current members.
void mapping_setitem(const PyGroupsMapping& self, py::handle name, py::handle source) {
  // The name is converted first, so a non-string name fails before the source is evaluated.
  const auto text = str_arg(name, "name");
  auto& umesh = umesh_of(self.mesh);
  // The source is evaluated and its borrow released before the exclusive borrow below; the other
  // order would conflict with itself.
  const auto ids = selected_ids(umesh, source);
  auto write = umesh.write(OnConflict::Fatal);
  // Deleting first makes assignment replace the old members instead of adding to them; a new name
  // skips the deletion.
  if (write.mesh().has_group(text)) write.mesh().delete_group(text);
  write.mesh().add_to_group(text, ids);
}

void mapping_delitem(const PyGroupsMapping& self, py::handle name) {
  const auto text = str_arg(name, "name");
  auto write = umesh_of(self.mesh).write(OnConflict::Fatal);
  if (!write.mesh().has_group(text)) raise_with_text(PyExc_KeyError, text);
  write.mesh().delete_group(text);
}

void mapping_rename(const PyGroupsMapping& self, py::handle old_name, py::handle new_name) {
  const auto from = str_arg(old_name, "old_name");
  const auto to = str_arg(new_name, "new_name");
  auto write = umesh_of(self.mesh).write(OnConflict::Fatal);
  // Both checks run under the same exclusive borrow as the rename itself.
  if (!write.mesh().has_group(from)) raise_with_text(PyExc_KeyError, from);
  // Renaming onto an existing group is refused, not merged; renaming a group to its own name also
  // lands here, because `to` then exists.
  if (write.mesh().has_group(to)) raise_with_text(PyExc_ValueError, "group '" + to + "' already exists");
  write.mesh().rename_group(from, to);
}

py::object make_groups_mapping_class() {
  py::options options;
  // The docstrings' own "name(...)\n--\n\n" first lines then serve as the text signatures.
  options.disable_function_signatures();

  py::class_<PyGroupsMapping> cls(py::handle(), "GroupsMapping", py::is_final());
  // The listing and lookup members shared with the other name views come from sorted_names and
  // has_group, with PyGroupRef as the handle type.
  add_name_view_members<PyGroupRef, &sorted_names, &has_group>(cls, "GroupsMapping");
  cls.def("__setitem__", &mapping_setitem, py::arg("name"), py::arg("source"),
          "__setitem__($self, name, source, /)\n--\n\n");
  cls.def("__delitem__", &mapping_delitem, py::arg("name"), "__delitem__($self, name, /)\n--\n\n");
  cls.def("rename", &mapping_rename, py::arg("old_name"), py::arg("new_name"),
          "rename($self, old_name, new_name)\n--\n\n");
  cls.attr("__module__") = py::str("velkranpy");
  // Instances come only from groups_of.
  forbid_instantiation(cls);
  return cls;
}

// --- GroupRef ------------------------------------------------------------------------------------

void ensure_exists(const PyGroupRef& self) {
  // A handle keeps its name after the group is deleted or renamed, so each member call checks
  // again and raises KeyError.
  if (!has_group(self.mesh, self.name)) raise_with_text(PyExc_KeyError, "no group named '" + self.name + "'");
}

// Existence check, evaluation of the source under a shared borrow, then the change of the
// members under the exclusive one.
template <class Change>
void change_members(const PyGroupRef& self, py::handle source, Change change) {
  // Checking first makes a handle to a deleted group fail with KeyError before its source is
  // evaluated.
  ensure_exists(self);
  auto& umesh = umesh_of(self.mesh);
  // A source naming this very group is evaluated here, before the change, so it sees the current
  // members.
  const auto ids = selected_ids(umesh, source);
  auto write = umesh.write(OnConflict::Fatal);
  change(write.mesh(), ids);
}

void ref_add(const PyGroupRef& self, py::handle source) {
  change_members(self, source, [&](mesh::UMeshBase& m, const mesh::ElementIds& ids) { m.add_to_group(self.name, ids); });
}

void ref_remove(const PyGroupRef& self, py::handle source) {
  change_members(self, source,
                 [&](mesh::UMeshBase& m, const mesh::ElementIds& ids) { m.remove_from_group(self.name, ids); });
}

py::dict ref_ids(const PyGroupRef& self) {
  ensure_exists(self);
  // The ids are taken inside the inner scope, so the borrow ends before ids_to_pydict builds the
  // Python objects.
  mesh::ElementIds ids;
  {
    auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
    ids = read.mesh().group_elements(self.name);
  }
  return ids_to_pydict(ids);
}

std::size_t ref_len(const PyGroupRef& self) {
  ensure_exists(self);
  auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
  return count_ids(read.mesh().group_elements(self.name).ids);
}

py::object ref_to_mesh(const PyGroupRef& self, py::handle with_fields) {
  // The flag is converted before the existence check, so a bad `with_fields` fails even on a
  // deleted group.
  const bool keep_fields = bool_arg(with_fields, "with_fields");
  ensure_exists(self);
  auto extracted = [&] {
    auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
    // Fields are required only when they are kept; otherwise topology alone is asked for.
    const auto& m = read.checked(keep_fields ? Reads::Fields : Reads::Topology);
    return m.extract(m.group_elements(self.name), keep_fields);
  }();
  // The extracted mesh is wrapped after the lambda has released the borrow.
  return PyUMesh::into_pyobject(std::move(extracted));
}

std::string ref_repr(const PyGroupRef& self) {
  auto read = umesh_of(self.mesh).read(OnConflict::Fatal);
  const auto quoted = mesh::string_literal(self.name);
  // Unlike the other members, repr does not raise for a missing group and reports it as deleted.
  if (!read.mesh().has_group(self.name)) return "GroupRef(" + quoted + ", <deleted>)";
  const auto members = count_ids(read.mesh().group_elements(self.name).ids);
  return "GroupRef(" + quoted + ", n_elements=" + std::to_string(members) + ")";
}

py::object make_group_ref_class() {
  py::options options;
  options.disable_function_signatures();

  py::class_<PyGroupRef> cls(py::handle(), "GroupRef", py::is_final());
  cls.def("add", &ref_add, py::arg("source"), "add($self, source)\n--\n\n");
  cls.def("remove", &ref_remove, py::arg("source"), "remove($self, source)\n--\n\n");
  cls.def("ids", &ref_ids, "ids($self)\n--\n\n");
  cls.def("__len__", &ref_len, "__len__($self, /)\n--\n\n");
  cls.def("to_mesh", &ref_to_mesh, py::arg("with_fields") = true, "to_mesh($self, with_fields=True)\n--\n\n");
  cls.def("__repr__", &ref_repr, "__repr__($self, /)\n--\n\n");
  cls.attr("__module__") = py::str("velkranpy");
  forbid_instantiation(cls);
  return cls;
}

}  // namespace

py::handle groups_mapping_class() { return class_object<&make_groups_mapping_class>(); }

py::handle group_ref_class() { return class_object<&make_group_ref_class>(); }

py::object PyGroupRef::into_pyobject(std::string name, py::object mesh) {
  // Creates the GroupRef class on first use if it does not exist yet.
  return new_object(&group_ref_class, PyGroupRef{std::move(name), std::move(mesh)});
}

py::object groups_of(py::object umesh) { return new_object(&groups_mapping_class, PyGroupsMapping{std::move(umesh)}); }

}  // namespace velkran::python
