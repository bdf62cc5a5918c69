// UMesh: the Python face of one core mesh. The object owns exactly one mesh and the borrow flag
// that guards it; there is no other state (no cached views or arrays).
//
// Every method takes its borrow after the binding layer has gathered the arguments and before it
// converts any of them: shared to read, exclusive to change the mesh. Views and operators that
// reach a mesh through a stored reference borrow it the same way with OnConflict::Fatal.
#pragma once

#include <pybind11/pybind11.h>

#include "mesh/umesh.h"
#include "support/borrow.h"

namespace velkran::python {

// What a call reads of its mesh, and so how much of the consistency check of outside data it
// needs first: the topology (coordinates, connectivity, families) alone, or the field arrays too.
enum class Reads { Topology, Fields };

class PyUMesh {
 public:
  explicit PyUMesh(mesh::UMeshBase mesh) : mesh_(std::move(mesh)) {}
  // A moved-in mesh starts free of borrows.
  PyUMesh(PyUMesh&& other) noexcept : mesh_(std::move(other.mesh_)) {}
  PyUMesh(const PyUMesh&) = delete;
  PyUMesh& operator=(const PyUMesh&) = delete;
  PyUMesh& operator=(PyUMesh&&) = delete;

  // A shared borrow of the mesh, held while the guard lives.
  class Read {
   public:
    const mesh::UMeshBase& mesh() const { return mesh_; }
    // The mesh after the consistency check of what the call `reads`: any operation that follows
    // node numbers, offsets or field rows calls this first, so a bad array ends the call with
    // FatalCallError instead of a read outside the arrays. The mesh remembers a passed check
    // until it changes, so calls on an unchanged mesh check it once.
    const mesh::UMeshBase& checked(Reads reads) const;

   private:
    friend class PyUMesh;
    Read(const mesh::UMeshBase& m, BorrowFlag& f, OnConflict c) : borrow_(f, c), mesh_(m) {}
    SharedBorrow borrow_;
    const mesh::UMeshBase& mesh_;
  };

  // The exclusive borrow, for the methods that change the mesh.
  class Write {
   public:
    mesh::UMeshBase& mesh() const { return mesh_; }
    // The mesh after the same consistency check as Read::checked.
    mesh::UMeshBase& checked(Reads reads) const;

   private:
    friend class PyUMesh;
    Write(mesh::UMeshBase& m, BorrowFlag& f, OnConflict c) : borrow_(f, c), mesh_(m) {}
    ExclusiveBorrow borrow_;
    mesh::UMeshBase& mesh_;
  };

  Read read(OnConflict on_conflict = OnConflict::RuntimeError) { return Read(mesh_, borrow_, on_conflict); }
  Write write(OnConflict on_conflict = OnConflict::RuntimeError) { return Write(mesh_, borrow_, on_conflict); }

  // A new UMesh object owning `mesh` (the class is created on first use), its borrow state free.
  static pybind11::object into_pyobject(mesh::UMeshBase mesh);

 private:
  mesh::UMeshBase mesh_;
  BorrowFlag borrow_;
};

// The UMesh class object, created once per process on first use.
pybind11::handle umesh_class();

// The methods backed by the topology and geometry tools (descend, descend_update, boundaries,
// boundaries_update, polyze, unpolyze, reorient, connected_components).
void add_topology_methods(pybind11::class_<PyUMesh>& cls);

// The methods that evaluate field expressions and measures on the mesh (eval, eval_update,
// measure, measure_update).
void add_eval_methods(pybind11::class_<PyUMesh>& cls);

// The methods backed by mesh modification (merge_nodes, snap, split, extrude, extrude_parallel,
// extrude_curv, crack, overlay).
void add_modify_methods(pybind11::class_<PyUMesh>& cls);

// The module function build_cmesh, a new function object whose module is `module`.
pybind11::object build_cmesh_function(pybind11::module_& module);

// The mesh of a UMesh argument (TypeError naming `param` when `obj` is not one).
PyUMesh& umesh_arg(pybind11::handle obj, const char* param);

}  // namespace velkran::python
