#include <gtest/gtest.h>

#include "mesh/polyhedron_row.h"
#include "mesh_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;

namespace {

using Row = std::vector<std::uint64_t>;
constexpr std::uint64_t S = kFaceSeparator;

struct RowCase {
  const char* name;
  Row row;
  std::vector<Row> kept;     // the faces with empty ones kept
  std::vector<Row> skipped;  // the faces with empty ones skipped
  Row distinct;
};

// Rows of more than 64 values take another way to their distinct nodes: a face of 40 nodes
// descending, then one of the same nodes ascending.
RowCase long_row() {
  Row down, up;
  for (std::uint64_t n = 0; n < 40; ++n) down.insert(down.begin(), n), up.push_back(n);
  Row row = down;
  row.push_back(S);
  row.insert(row.end(), up.begin(), up.end());
  return {"longer_than_64", row, {down, up}, {down, up}, up};
}

std::vector<RowCase> row_cases() {
  return {RowCase{"tetrahedron", tet_phed_row(), {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}},
                  {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}}, {0, 1, 2, 3}},
          RowCase{"empty", {}, {{}}, {}, {}},
          RowCase{"one_separator", {S}, {{}, {}}, {}, {}},
          RowCase{"empty_pieces_everywhere", {S, 9, 4, S, S, 4, 7, S}, {{}, {9, 4}, {}, {4, 7}, {}}, {{9, 4}, {4, 7}}, {4, 7, 9}},
          long_row()};
}

std::vector<Row> faces_of(const Row& row, EmptyFaces empty) {
  std::vector<Row> out;
  for_each_polyhedron_face(row, empty, [&](std::span<const std::uint64_t> f) { out.emplace_back(f.begin(), f.end()); });
  return out;
}

}  // namespace

class PolyhedronRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(PolyhedronRow, SplitsAtSeparatorsAndListsDistinctNodes) {
  const auto& c = GetParam();
  EXPECT_EQ(faces_of(c.row, EmptyFaces::keep), c.kept);
  EXPECT_EQ(faces_of(c.row, EmptyFaces::skip), c.skipped);
  EXPECT_EQ(polyhedron_face_count(c.row, EmptyFaces::keep), c.kept.size());
  EXPECT_EQ(polyhedron_face_count(c.row, EmptyFaces::skip), c.skipped.size());
  // Kept faces joined with separators give the row back.
  Row joined;
  for (const auto& f : c.kept) {
    if (&f != &c.kept.front()) joined.push_back(S);
    joined.insert(joined.end(), f.begin(), f.end());
  }
  EXPECT_EQ(joined, c.row);
  // What the list held before stays in front, untouched by the sorting.
  Row distinct = {7}, expected = {7};
  append_distinct_nodes(c.row, distinct);
  expected.insert(expected.end(), c.distinct.begin(), c.distinct.end());
  EXPECT_EQ(distinct, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PolyhedronRow, ::testing::ValuesIn(row_cases()), CaseName{});

// The rows of the table over and over, enough for several chunks of the pool: the totals are the
// node numbers and the non-empty faces of every row.
TEST(PolyhedronTotals, NodesAndNonEmptyFacesOfAllRows) {
  IndirectIndex rows;
  PolyhedronTotals expected;
  const auto cases = row_cases();
  for (std::size_t i = 0; i < 5000; ++i) {
    const auto& c = cases[i % cases.size()];
    rows.push(c.row);
    for (const auto& f : c.skipped) expected.nodes += f.size();
    expected.faces += c.skipped.size();
  }
  const auto totals = polyhedron_totals(rows);
  EXPECT_EQ(totals.nodes, expected.nodes);
  EXPECT_EQ(totals.faces, expected.faces);
  EXPECT_EQ(polyhedron_totals(IndirectIndex()).faces, 0u);
}
