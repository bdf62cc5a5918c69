#include <gtest/gtest.h>

#include "io_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace velkran::testing {

UMeshBase example_triangle() {
  UMeshBase m(f64s({3, 2}, {0, 0, 1, 0, 0, 1}));
  auto b = ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}), std::nullopt,
                                         FieldMap{{"T", f64s({1}, {0.5})}});
  b.groups.make_mut()["left"] = {0};
  m.element_blocks.emplace(ElementType::TRI3, std::move(b));
  return m;
}

UMeshBase rich_mesh() {
  const double big = std::numeric_limits<double>::max();
  UMeshBase m(f64s({5, 3}, {0.0, -0.0, 5e-324, big, -big, 0.1 + 0.2, 1e16, 1e-6, -1.5e-7, 123456.789, 1e15, 0.00001,
                            2.5, -3.0, 1e-300}));
  auto seg = ElementBlockBase::new_regular(ElementType::SEG2, u64s({2, 2}, {0, 1, 1, 2}), ArrayU64::from_vec({3, 7}),
                                           FieldMap{{"w", f64s({2}, {-0.0, 1.0 / 3.0})},
                                                    {"vec", f64s({2, 3}, {1, 2, 3, 4, 5, 6})},
                                                    {"c", ArrayF64::scalar(-2.5)}});
  seg.groups.make_mut() = {{"Upper", {7}}, {"g1", {3}}, {"none", {}}};
  m.element_blocks.emplace(ElementType::SEG2, std::move(seg));
  m.element_blocks.emplace(ElementType::SPLINE, ElementBlockBase::new_poly(ElementType::SPLINE, ArrayU64::from_vec({0, 1, 2, 2, 3}),
                                                                           ArrayU64::from_vec({3, 5})));
  m.element_blocks.emplace(ElementType::TRI3,
                           ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2}), std::nullopt,
                                                         FieldMap{{"T", f64s({1, 2, 2}, {1e-7, 2, 3, 4})},
                                                                  {"empty", f64s({1, 0}, {})}}));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, ArrayU64(Shape{0, 4})));
  m.element_blocks.emplace(ElementType::PGON, ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 2, 3}),
                                                                         ArrayU64::from_vec({4})));
  auto phed = ElementBlockBase::new_poly(ElementType::PHED, ArrayU64::from_vec(buffer_of(tet_phed_row())), ArrayU64::from_vec({15}),
                                         FieldMap{{"p", f64s({1}, {42})}});
  phed.families = ArrayU64::from_vec({2});
  phed.groups.make_mut()["solid"] = {2};
  m.element_blocks.emplace(ElementType::PHED, std::move(phed));
  return m;
}

UMeshBase polyhedra_mesh() {
  const auto s = kFaceSeparator;
  UMeshBase m(f64s({18, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,                                          //
                             2, 0, 0, 3, 0, 0, 3, 1, 0, 2, 1, 0, 2, 0, 1, 3, 0, 1, 3, 1, 1, 2, 1, 1,  //
                             4, 0, 0, 5, 0, 0, 4, 1, 0, 4, 0, 1, 5, 0, 1, 4, 1, 1}));
  const std::vector<std::vector<std::uint64_t>> rows = {
      {0, 2, 1, s, 0, 1, 3, s, 1, 2, 3, s, 0, 3, 2},
      {4, 7, 6, 5, s, 8, 9, 10, 11, s, 4, 5, 9, 8, s, 5, 6, 10, 9, s, 6, 7, 11, 10, s, 7, 4, 8, 11},
      {12, 14, 13, s, 15, 16, 17, s, 12, 13, 16, 15, s, 13, 14, 17, 16, s, 14, 12, 15, 17},
  };
  for (const auto& row : rows) {
    std::vector<std::uint64_t> face;
    for (std::size_t i = 0; i <= row.size(); ++i) {
      if (i < row.size() && row[i] != s) {
        face.push_back(row[i]);
        continue;
      }
      m.add_element(ElementType::PGON, face);
      face.clear();
    }
    m.add_element(ElementType::PHED, row);
  }
  return m;
}

namespace {

template <class T>
bool same_bits(const NdArray<T>& a, const NdArray<T>& b) {
  if (a.shape() != b.shape()) return false;
  const auto x = a.to_vec(), y = b.to_vec();
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

}  // namespace

::testing::AssertionResult same_mesh(const UMeshBase& a, const UMeshBase& b) {
  if (!same_bits(a.coords.get(), b.coords.get())) return ::testing::AssertionFailure() << "coordinates differ";
  if (a.element_blocks.size() != b.element_blocks.size()) return ::testing::AssertionFailure() << "block counts differ";
  for (const auto& [t, x] : a.element_blocks) {
    const auto* y = b.block(t);
    const std::string where(name(t));
    if (!y) return ::testing::AssertionFailure() << "no block " << where;
    if (x.cell_type != y->cell_type) return ::testing::AssertionFailure() << where << ": cell types differ";
    if (!(x.connectivity == y->connectivity)) return ::testing::AssertionFailure() << where << ": connectivity differs";
    if (!same_bits(x.families, y->families)) return ::testing::AssertionFailure() << where << ": families differ";
    if (!(x.groups == y->groups)) return ::testing::AssertionFailure() << where << ": groups differ";
    if (x.fields.size() != y->fields.size()) return ::testing::AssertionFailure() << where << ": field names differ";
    for (const auto& [name, values] : x.fields) {
      const auto it = y->fields.find(name);
      if (it == y->fields.end() || !same_bits(values, it->second)) {
        return ::testing::AssertionFailure() << where << ": field " << name << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkran-io-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

UMeshBase expect_mesh(std::variant<UMeshBase, io::VelkranIOError> result) {
  if (auto* e = std::get_if<io::VelkranIOError>(&result)) {
    ADD_FAILURE() << "read failed: " << debug_string(*e);
    return UMeshBase(ArrayF64(Shape{0, 2}));
  }
  return std::move(std::get<UMeshBase>(result));
}

std::string error_text(const std::variant<UMeshBase, io::VelkranIOError>& result) {
  if (const auto* e = std::get_if<io::VelkranIOError>(&result)) return debug_string(*e);
  return "<mesh>";
}

std::string parse_message(const std::variant<UMeshBase, io::VelkranIOError>& result) {
  if (const auto* e = std::get_if<io::VelkranIOError>(&result)) {
    if (e->is<io::VelkranIOError::Parse>()) return std::string(e->message());
    return debug_string(*e);
  }
  return "<mesh>";
}

}  // namespace velkran::testing
