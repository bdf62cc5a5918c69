#include "io/vtk/polyhedron_faces.h"

#include "io/vtk/data_set.h"
#include "mesh/polyhedron_row.h"

namespace velkran::io::vtk {

// Our node lists and the file layer's share one separator.
static_assert(kFaceSeparator == mesh::kFaceSeparator);

void append_face_stream(std::span<const std::uint64_t> nodes, std::vector<std::int64_t>& stream) {
  const std::size_t count_at = stream.size();
  stream.push_back(0);
  if (nodes.empty()) return;
  std::int64_t faces = 0;
  mesh::for_each_polyhedron_face(nodes, mesh::EmptyFaces::keep, [&](std::span<const std::uint64_t> face) {
    stream.push_back(static_cast<std::int64_t>(face.size()));
    for (const auto n : face) stream.push_back(static_cast<std::int64_t>(n));
    ++faces;
  });
  stream[count_at] = faces;
}

std::optional<std::string> append_nodes_of_face_stream(std::span<const std::uint64_t> stream, mesh::ArrayBuffer<std::uint64_t>& out) {
  if (stream.empty()) return std::string("a polyhedron's face stream is empty");
  const std::size_t base = out.size();
  const std::uint64_t faces = stream[0];
  std::size_t pos = 1;
  // Every face takes at least its node count: a face count beyond the stream is a lie.
  if (faces > stream.size() - 1) {
    return "a polyhedron claims " + std::to_string(faces) + " faces in a stream of " + std::to_string(stream.size()) + " values";
  }
  for (std::uint64_t f = 0; f < faces; ++f) {
    const std::uint64_t n = pos < stream.size() ? stream[pos] : 0;
    if (pos >= stream.size() || n > stream.size() - pos - 1) {
      out.resize(base);
      return std::string("a polyhedron's face runs past its face stream");
    }
    if (f > 0) out.push_back(kFaceSeparator);
    for (std::size_t k = pos + 1; k < pos + 1 + n; ++k) {
      if (stream[k] == kFaceSeparator) {
        out.resize(base);
        return std::string("a polyhedron's face holds the face separator as a node number");
      }
      out.push_back(stream[k]);
    }
    pos += 1 + n;
  }
  if (pos != stream.size()) {
    out.resize(base);
    return "a polyhedron's face stream holds " + std::to_string(stream.size() - pos) + " values after its last face";
  }
  return std::nullopt;
}

}  // namespace velkran::io::vtk
