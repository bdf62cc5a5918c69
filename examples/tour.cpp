// A first tour of the core: build a small mesh holding every element type, print its blocks and
// element counts, then show copy-on-write at work.
#include <cstdio>
#include <vector>

#include "mesh/umesh.h"

using namespace velkran::mesh;

int main() {
  // A 3 x 3 x 2 lattice of nodes.
  std::vector<double> xyz;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) xyz.insert(xyz.end(), {double(x), double(y), double(z)});
  UMeshBase mesh(ArrayF64(Shape{18, 3}, xyz));

  for (auto t : kAllElementTypes) {
    std::vector<std::uint64_t> nodes;
    if (t == ElementType::PHED) {
      nodes = {0, 1, 3, kFaceSeparator, 0, 9, 1, kFaceSeparator, 1, 9, 3, kFaceSeparator, 3, 9, 0};
    } else {
      for (std::size_t k = 0; k < num_nodes(t).value_or(4); ++k) nodes.push_back(k % 18);
    }
    mesh.add_element(t, nodes);
  }
  mesh.add_element(ElementType::TRI3, std::vector<std::uint64_t>{0, 1, 3}, 2);

  std::printf("mesh: %zu nodes in %zu dimensions, topological dimension %s\n", mesh.num_nodes(),
              mesh.space_dimension(), std::string(name(*mesh.topological_dimension())).c_str());
  for (const auto& [type, block] : mesh.element_blocks) {
    std::printf("  %-6s %s  %zu element(s)  %s connectivity\n", std::string(name(type)).c_str(),
                std::string(name(dimension(type))).c_str(), block.len(), block.connectivity.is_poly() ? "poly" : "regular");
  }
  for (auto d : {Dimension::D0, Dimension::D1, Dimension::D2, Dimension::D3}) {
    std::printf("  elements of %s: %llu\n", std::string(name(d)).c_str(),
                static_cast<unsigned long long>(mesh.num_elements_of_dim(d)));
  }

  const UMeshBase snapshot = mesh;
  mesh.add_element(ElementType::TRI3, std::vector<std::uint64_t>{1, 4, 3});
  std::printf("after adding a triangle: %zu TRI3 in the mesh, %zu in the earlier copy\n",
              mesh.element_blocks.at(ElementType::TRI3).len(), snapshot.element_blocks.at(ElementType::TRI3).len());
  std::printf("\nthe PHED block:\n%s\n", debug_string(mesh.element_blocks.at(ElementType::PHED), true).c_str());
  return 0;
}
