// VTK files made by hand for the reader tests: XML files with their arrays in any encoding,
// byte order, header width and compressor (the blobs can be tampered with before they are
// written), and binary legacy files. Nothing here comes from our writers, so a reader fault and
// a writer fault cannot cancel out.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/vtk/block_codec.h"
#include "mesh_fixtures.h"

namespace velkran::testing {

// The mesh every hand-made file below describes: six points, one TRI3, one QUAD4, one PGON and
// two PHED cells (a tetrahedron each), written in VTK order triangle, quad, polyhedron,
// polygon, polyhedron.
UMeshBase vtk_sample_mesh();

// One array of an XML file: its attributes (type, Name, NumberOfComponents) and its values as
// little-endian bytes.
struct VtuArray {
  std::string attributes;
  std::size_t width;  // bytes per value
  std::vector<std::uint8_t> bytes;
};

template <class T>
VtuArray vtu_array(std::string attributes, const std::vector<T>& values) {
  VtuArray a{std::move(attributes), sizeof(T), std::vector<std::uint8_t>(values.size() * sizeof(T))};
  if (!values.empty()) std::memcpy(a.bytes.data(), values.data(), a.bytes.size());
  return a;
}

struct VtuLayout {
  enum class Format { Binary, AppendedRaw, AppendedBase64 } format = Format::Binary;
  bool header64 = false;
  bool big_endian = false;
  std::optional<io::vtk::Codec> codec;
  std::size_t block_size = 32;  // small, so that arrays span several blocks
};

// The encoded form of one array before base64: its header words and its (compressed) data.
struct VtuBlob {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> data;
};

// The arrays of the sample mesh: Points, then connectivity, offsets and types (Int64, Int64,
// UInt8), then, for polyhedra, the face stream arrays faces and faceoffsets.
std::vector<VtuArray> sample_vtu_arrays();

// A whole VTKFile: the first array goes into <Points>, the others into <Cells>. `tamper` may
// change the blob of array i before it is written.
std::string vtu_file(const VtuLayout& layout, const std::vector<VtuArray>& arrays, std::size_t points, std::size_t cells,
                     const std::function<void(std::size_t, VtuBlob&)>& tamper = {});

// Big-endian bytes of values, for binary legacy files.
template <class T>
std::string be_bytes(const std::vector<T>& values) {
  std::string out;
  for (T v : values) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    for (std::size_t k = sizeof(T); k-- > 0;) out += static_cast<char>(raw[k]);
  }
  return out;
}

}  // namespace velkran::testing
