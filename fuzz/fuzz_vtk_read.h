// The check shared by the VTK fuzz targets: any bytes as a VTK file of the given form give an
// error value, one of the reader's stops, or a sound mesh that survives our XML writer (which
// writes no empty face).
#pragma once

#include "fuzz_check.h"
#include "io/vtk/vtk_io.h"
#include "mesh/stop.h"

namespace velkran::fuzz {

inline void check_vtk(const std::uint8_t* data, std::size_t size, io::vtk::Form form) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::variant<mesh::UMeshBase, io::VelkranIOError> result = io::parse_error("");
  try {
    result = io::vtk_io::read_bytes(std::move(bytes), form);
  } catch (const mesh::Stop&) {
    return;  // the stops a file can reach: another data set kind, no piece, a wrong node count
  }
  check(
      std::move(result), [](const std::string& t) { return io::vtk_io::read_bytes(t, io::vtk::Form::Xml); },
      [](const mesh::UMeshBase& m) {
        io::TextSink sink;
        if (io::vtk_io::write_to(sink, io::vtk::Form::Xml, m)) __builtin_trap();
        return sink.take();
      },
      without_empty_faces);
}

}  // namespace velkran::fuzz
