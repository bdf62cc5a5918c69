/*
 * Turns C++ failures into pending Python errors, both for raw C API entry points and through a
 * translator registered with the binding layer. The two map a refusal to ValueError, a core stop
 * or other std::exception to FatalCallError, and let Python errors and bad_alloc become their
 * usual Python forms.
 */
#include "support/call_guard.h"

#include <pybind11/pybind11.h>

#include <mutex>
#include <new>

#include "mesh/stop.h"
#include "support/fatal_error.h"

namespace py = pybind11;

namespace velkran::python {

void translate_current_exception() noexcept {
  try {
    // Rethrowing the in-flight exception lets the order of the catch clauses pick its kind; the
    // clauses for mesh types come before the std::exception one.
    throw;
  } catch (const mesh::Refusal& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const mesh::Stop& s) {
    set_fatal_call_error(s.what(), s.where());
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_fatal_call_error(e.what(), std::source_location::current());
  } catch (...) {
    set_fatal_call_error("unknown failure", std::source_location::current());
  }
}

void install_call_guard() {
  static std::once_flag once;
  // call_once keeps a repeated install from registering a second translator.
  std::call_once(once, [] {
    py::register_local_exception_translator([](std::exception_ptr p) {
      if (!p) return;
      try {
        std::rethrow_exception(p);
      } catch (const py::error_already_set&) {
        // Rethrowing hands these to the binding layer's own translation; an exception that is no
        // std::exception is not caught here and goes on to the next translator.
        throw;
      } catch (const py::builtin_exception&) {
        throw;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (const mesh::Refusal& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
      } catch (const mesh::Stop& s) {
        set_fatal_call_error(s.what(), s.where());
      } catch (const std::exception& e) {
        set_fatal_call_error(e.what(), std::source_location::current());
      }
    });
  });
}

}  // namespace velkran::python
