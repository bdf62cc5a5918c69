/*
 * Tests unstructured meshes and their element blocks: construction, copying, visiting, lookups
 * that stop and the debug text. A block copy shares its arrays and group table until make_mut
 * detaches the groups. to_shared copies coordinates and connectivity into new buffers and keeps no
 * fields or groups. Visiting runs block by block in element-type order, and the parallel visit
 * returns the sequential sequence for pool sizes 1 and 8.
 */
#include <gtest/gtest.h>

#include "mesh/umesh.h"
#include "mesh_fixtures.h"

using namespace velkran::testing;

namespace {
std::vector<std::uint64_t> vec(std::span<const std::uint64_t> s) { return {s.begin(), s.end()}; }
const std::uint64_t kTri[] = {0, 1, 2};
}  // namespace

TEST(ElementBlock, ConstructorsFillFamiliesAndLeaveMismatchesUnchecked) {
  // Families default to one zero per element; fields and groups start empty.
  auto b = ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{5, 3}));
  EXPECT_EQ(b.families.to_vec(), std::vector<std::uint64_t>(5, 0));
  EXPECT_TRUE(b.fields.empty());
  EXPECT_TRUE(b.groups->empty());
  auto p = ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1}), ArrayU64::from_vec({3, 7}));
  EXPECT_EQ(p.families.len(), 2u);
  // A family array of one entry for two elements is accepted, and len follows the connectivity
  // rows.
  auto odd = ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{2, 4}), ArrayU64::from_vec({1}));
  EXPECT_EQ(odd.len(), 2u);
  // The mismatch shows when elements are read: element 1 has no family.
  EXPECT_THROW(odd.for_each(Coords(), [](const Element&) {}), Stop);
}

TEST(ElementBlock, CopiesShareGroupsAndArrays) {
  auto b = ElementBlockBase::new_regular(ElementType::TRI3, ArrayU64(Shape{1, 3}));
  b.groups.make_mut()["g"] = {0};
  // The copy shares the group table (two owners) and the families buffer; make_mut on the original
  // then detaches it, so the copy keeps only "g".
  const auto copy = b;
  EXPECT_EQ(copy.groups.owners(), 2);
  EXPECT_EQ(copy.families.buffer_id(), b.families.buffer_id());
  b.groups.make_mut()["h"] = {1};
  EXPECT_EQ(copy.groups->size(), 1u);
}

TEST(ElementBlock, IterationOverPolyRowsIncludesEmptyRows) {
  // With the second array read as row ends, element 0 takes nodes 3 and 4 and element 1 none; the
  // empty row is still visited.
  auto p = ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({3, 4}), ArrayU64::from_vec({2, 2}));
  std::vector<std::size_t> sizes;
  p.for_each(Coords(), [&](const Element& e) { sizes.push_back(e.nodes.size()); });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 0}));
}

TEST(UMesh, EmptyMeshQueries) {
  UMeshBase m(ArrayF64(Shape{0, 3}));
  // With no blocks there is no topological dimension, no used node and nothing to visit.
  EXPECT_FALSE(m.topological_dimension());
  EXPECT_EQ(m.num_elements_of_dim(Dimension::D2), 0u);
  EXPECT_TRUE(m.used_nodes().empty());
  std::size_t n = 0;
  m.elements([&](const Element&) { ++n; });
  EXPECT_EQ(n, 0u);
}

TEST(UMesh, DimensionsCountsAndElementOrder) {
  auto m = two_tris_and_a_quad();
  const std::uint64_t seg[] = {0, 1};
  // The SEG2 added last is visited first because visiting follows element-type order, and the
  // dimension stays D2, the highest present.
  m.add_element(ElementType::SEG2, seg);
  EXPECT_EQ(m.topological_dimension(), Dimension::D2);
  EXPECT_EQ(m.num_elements_of_dim(Dimension::D2), 3u);
  std::vector<ElementId> ids;
  m.elements([&](const Element& e) { ids.push_back(e.id()); });
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], (ElementId{ElementType::SEG2, 0}));
  EXPECT_EQ(ids[1], (ElementId{ElementType::TRI3, 0}));
  EXPECT_EQ(ids[3], (ElementId{ElementType::QUAD4, 0}));

  UMeshBase tets(ArrayF64(Shape{0, 3}));
  // A TET4 block with no rows still makes the mesh D3, so the dimension comes from block types,
  // not element counts.
  tets.element_blocks.emplace(ElementType::TET4, ElementBlockBase::new_regular(ElementType::TET4, ArrayU64(Shape{0, 4})));
  EXPECT_EQ(tets.topological_dimension(), Dimension::D3);
}

TEST(UMesh, UsedNodesDropTheFaceSeparator) {
  UMeshBase m(ArrayF64(Shape{4, 3}));
  m.add_element(ElementType::PHED, tet_phed_row());
  EXPECT_EQ(m.used_nodes(), (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

TEST(UMesh, RegularConnectivityErrors) {
  auto m = two_tris_and_a_quad();
  // Failures come back as message strings in the variant rather than as stops; PGON is refused
  // because its rows are poly.
  EXPECT_EQ(std::get<std::string>(m.regular_connectivity(ElementType::HEX8)), "Element is not in the mesh.");
  m.add_element(ElementType::PGON, kTri);
  EXPECT_EQ(std::get<std::string>(m.regular_connectivity(ElementType::PGON)),
            "This element type has poly connectivity, please use poly_connectivity(et) method.");
  EXPECT_EQ(std::get<const ArrayU64*>(m.regular_connectivity(ElementType::TRI3))->dim(0), 2u);
}

TEST(UMesh, ToSharedCopiesCoordinatesAndConnectivityOnly) {
  auto m = two_tris_and_a_quad();
  auto& tri = m.element_blocks.at(ElementType::TRI3);
  tri.fields["T"] = ArrayF64::from_vec({1, 2});
  tri.families = ArrayU64::from_vec({4, 5});
  tri.groups.make_mut()["g"] = {4};
  // Families come back as zeros; connectivity and coordinates compare equal but sit in new
  // buffers.
  const auto copy = UMeshBase::to_shared(m.view());
  const auto& ct = copy.element_blocks.at(ElementType::TRI3);
  EXPECT_TRUE(ct.fields.empty());
  EXPECT_TRUE(ct.groups->empty());
  EXPECT_EQ(ct.families.to_vec(), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(ct.connectivity, tri.connectivity);
  EXPECT_NE(ct.connectivity.regular().buffer_id(), tri.connectivity.regular().buffer_id());
  EXPECT_EQ(copy.coords, m.coords);
  EXPECT_NE(copy.coords.buffer_id(), m.coords.buffer_id());
}

TEST(UMesh, ElementLookupChecksTypeAndIndex) {
  auto m = two_tris_and_a_quad();
  EXPECT_EQ(vec(m.element({ElementType::TRI3, 1}).nodes), (std::vector<std::uint64_t>{1, 3, 2}));
  // Index 2 is past the two TRI3 elements and HEX8 is absent, so both lookups stop.
  EXPECT_THROW(m.element({ElementType::TRI3, 2}), Stop);
  EXPECT_THROW(m.element({ElementType::HEX8, 0}), Stop);
}

TEST(UMesh, CoordinateLookupsCheckNodeNumbers) {
  UMeshBase m(ArrayF64(Shape{3, 2}));
  const std::uint64_t bad[] = {0, 1, 99};
  m.add_element(ElementType::TRI3, bad);  // accepted: connectivity is not checked on entry
  const auto e = m.element({ElementType::TRI3, 0});
  EXPECT_NO_THROW(e.coords.node(e.nodes[1]));
  // Node 99 is caught only when its coordinates are read from the three-node array.
  EXPECT_THROW(e.coords.node(e.nodes[2]), Stop);
}

TEST(UMesh, ParallelElementsMatchSequentialOnAMixedMesh) {
  const auto m = every_type_mesh(6000);  // 17 blocks, about 100k elements
  std::vector<std::uint64_t> seq;
  m.elements([&](const Element& e) {
    // Type, index, node count and family go into shifted bit ranges, so an element out of place or
    // misread changes the sequence.
    seq.push_back((static_cast<std::uint64_t>(e.type) << 40) ^ (e.index << 8) ^ e.nodes.size() ^ (e.family << 32));
  });
  ASSERT_EQ(seq.size(), 17u * 6000u);
  for (std::size_t threads : {1, 8}) {
    with_pool_size(threads, [&] {
      const auto par = m.par_elements<std::uint64_t>([](const Element& e) {
        return (static_cast<std::uint64_t>(e.type) << 40) ^ (e.index << 8) ^ e.nodes.size() ^ (e.family << 32);
      });
      EXPECT_EQ(par, seq);
    });
  }
  // The dimension-filtered parallel visit gives one result per D2 element.
  const auto d2 = m.par_elements_of_dim<ElementType>(Dimension::D2, [](const Element& e) { return e.type; });
  EXPECT_EQ(d2.size(), m.num_elements_of_dim(Dimension::D2));
}

TEST(UMesh, PrintedForm) {
  // Negative zero keeps its sign in the printed coordinates, and a mesh with no blocks prints an
  // empty map.
  UMeshBase m(ArrayF64(Shape{1, 2}, {0.5, -0.0}));
  EXPECT_EQ(debug_string(m),
            "UMeshBase { coords: [[0.5, -0.0]], shape=[1, 2], strides=[2, 1], layout=CFcf (0xf), dynamic ndim=2, "
            "element_blocks: {} }");
  m.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{0});
  // A group name with a quote prints escaped in both forms, and groups print wrapped in ArcGroups.
  m.element_blocks.at(ElementType::VERTEX).groups.make_mut()["a\"b"] = {0, 3};
  const auto pretty = debug_string(m, true);
  EXPECT_NE(pretty.find("\n    element_blocks: {\n        VERTEX: ElementBlockBase {\n            cell_type: VERTEX,\n"),
            std::string::npos);
  EXPECT_NE(pretty.find("groups: ArcGroups(\n                {\n                    \"a\\\"b\": {\n"), std::string::npos);
  EXPECT_EQ(debug_string(m.element_blocks.at(ElementType::VERTEX).groups), "ArcGroups({\"a\\\"b\": {0, 3}})");
}
