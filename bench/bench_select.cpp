// Selections on a mesh of 10M TRI3 (the unit square cut into 2236 x 2236 squares, two triangles
// each, nodes at z = 0, families i % 8, group "g" = families {2, 5}, a stored field T with
// T[i] = frac(i * 0.618...) and a stored field V with the rows [T[i], 1 - T[i]]): all elements, a
// group filter and its negation, a centroid sphere filter, a node box filter, and field
// comparisons (T > 0.5, V > [0.3, 0.2], the mean node x X > 0.5, and the group And T > 0.5), each
// through select_ids, against the same selection written as NumPy boolean masks over the same
// arrays (bench/select_peer.py, run in the same process tree; NumPy runs on one thread). Printed
// per scenario: our seconds on the pool and on one thread, NumPy's, the ratio NumPy / ours, and
// the peak of heap memory the call needs beyond its result, per element. Goals: faster than
// NumPy; at most 1 byte per element beyond the result, plus the 8 bytes per element of an
// operand the comparison computes (X).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "mesh/parallel.h"
#include "mesh/umesh.h"
#include "fields/field_expr.h"
#include "select/select_ids.h"

using namespace velkran;
using namespace velkran::select;
using mesh::ElementType;
using velkran::bench::best_seconds;

// --- heap accounting: live bytes and their peak ----------------------------------------------------

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
constexpr std::size_t kHeader = 16;  // keeps the payload 16-byte aligned

void* counted_new(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::size_t now = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

constexpr std::size_t kSide = 2236;

mesh::UMeshBase unit_square() {
  const std::size_t n = kSide, nodes = (n + 1) * (n + 1);
  mesh::ArrayBuffer<double> xyz;
  xyz.reserve(3 * nodes);
  for (std::size_t j = 0; j <= n; ++j) {
    for (std::size_t i = 0; i <= n; ++i) xyz.insert(xyz.end(), {double(i) / double(n), double(j) / double(n), 0.0});
  }
  mesh::ArrayBuffer<std::uint64_t> conn;
  conn.reserve(6 * n * n);
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      conn.insert(conn.end(), {a, b, c, a, c, d});
    }
  }
  const std::size_t cells = conn.size() / 3;
  mesh::ArrayBuffer<std::uint64_t> families(cells);
  for (std::size_t i = 0; i < cells; ++i) families[i] = i % 8;
  mesh::ArrayBuffer<double> t(cells), v(2 * cells);
  for (std::size_t i = 0; i < cells; ++i) {
    t[i] = std::fmod(double(i) * 0.6180339887498949, 1.0);
    v[2 * i] = t[i];
    v[2 * i + 1] = 1.0 - t[i];
  }
  auto block = mesh::ElementBlockBase::new_regular(ElementType::TRI3, mesh::ArrayU64(mesh::Shape{cells, 3}, std::move(conn)),
                                                   mesh::ArrayU64::from_vec(std::move(families)));
  block.groups = mesh::ArcGroups(mesh::GroupMap{{"g", {2, 5}}});
  block.fields["T"] = mesh::ArrayF64::from_vec(std::move(t));
  block.fields["V"] = mesh::ArrayF64(mesh::Shape{cells, 2}, std::move(v));
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 3}, std::move(xyz)));
  m.element_blocks.emplace(ElementType::TRI3, std::move(block));
  return m;
}

Selection group() { return GroupSelection{GroupSelection::IncludeGroup{"g"}}; }

Selection greater(fields::FieldExpr left, fields::FieldExpr right) {
  return FieldSelection{FieldSelection::Gt{{fields::share(std::move(left)), fields::share(std::move(right))}}};
}

struct Scenario {
  const char* name;
  Selection selection;
  double bytes_goal = 1.0;  // per element, beyond the result
};

std::vector<Scenario> scenarios() {
  using fields::FieldExpr;
  std::vector<Scenario> s;
  s.push_back({"all", ElementSelection{ElementSelection::All{}}});
  s.push_back({"group", group()});
  s.push_back({"not_group", NotExpr{share(group())}});
  s.push_back({"centroid_sphere", CentroidSelection{CentroidSelection::Sphere{{0.5, 0.5, 0.0}, 0.3}}});
  s.push_back({"node_box_any", NodeSelection{NodeSelection::BBox{false, {0.2, 0.2, -1.0}, {0.6, 0.7, 1.0}}}});
  s.push_back({"field_gt", greater(FieldExpr::field("T"), FieldExpr::scalar(0.5))});
  s.push_back({"field_rows_gt", greater(FieldExpr::field("V"), FieldExpr::array(mesh::ArrayF64::from_vec({0.3, 0.2})))});
  s.push_back({"mean_x_gt", greater(FieldExpr::x(), FieldExpr::scalar(0.5)), 9.0});
  s.push_back({"group_and_field",
               BinarayExpr{SelectionOp::And, share(greater(FieldExpr::field("T"), FieldExpr::scalar(0.5))), share(group())}});
  return s;
}

std::size_t selected_count(const mesh::ElementIds& ids) {
  std::size_t n = 0;
  for (const auto& [t, v] : ids.ids) n += v.size();
  return n;
}

// The peer's seconds and counts by scenario name, from lines "name seconds count".
std::map<std::string, std::pair<double, std::size_t>> peer_results() {
  std::map<std::string, std::pair<double, std::size_t>> out;
  const char* py = std::getenv("VELKRAN_PYTHON");
  const std::string cmd = std::string(py ? py : ".venv/bin/python") + " bench/select_peer.py " + std::to_string(kSide);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char name[64];
  double seconds = 0;
  std::size_t count = 0;
  while (std::fscanf(p, "%63s %lf %zu", name, &seconds, &count) == 3) out[name] = {seconds, count};
  pclose(p);
  return out;
}

}  // namespace

int main() {
  const mesh::UMeshBase m = unit_square();
  std::size_t elements = 0;
  for (const auto& [t, b] : m.element_blocks) elements += b.len();
  const auto peer = peer_results();
  for (const auto& s : scenarios()) {
    // Memory: the peak of live heap bytes during one call, beyond those before it and the result.
    const std::size_t before = live_bytes.load();
    peak_bytes.store(before);
    mesh::ElementIds result = select_ids(m, s.selection);
    const std::size_t peak = peak_bytes.load();
    std::size_t result_bytes = 0;
    for (const auto& [t, v] : result.ids) result_bytes += v.capacity() * sizeof(std::uint64_t);
    const double extra = double(peak - before - std::min(peak - before, result_bytes)) / double(elements);
    const std::size_t count = selected_count(result);
    result = {};

    const double ours = best_seconds(5, [&] { (void)select_ids(m, s.selection); });
    double one = 0;
    mesh::with_pool_size(1, [&] { one = best_seconds(3, [&] { (void)select_ids(m, s.selection); }); });
    std::printf("select %-16s 10M TRI3: %.1f ms (%zu threads), %.1f ms (1 thread), %.2f bytes/element beyond the result",
                s.name, ours * 1e3, mesh::pool_size(), one * 1e3, extra);
    if (const auto it = peer.find(s.name); it != peer.end()) {
      const auto [np_seconds, np_count] = it->second;
      std::printf("; NumPy %.1f ms, NumPy/ours %.2f (1 thread: %.2f)%s", np_seconds * 1e3, np_seconds / ours,
                  np_seconds / one, np_count == count ? "" : " COUNTS DIFFER");
    } else {
      std::printf("; NumPy peer unavailable");
    }
    std::printf(" (goal: > 1, <= %g byte%s)\n", s.bytes_goal, s.bytes_goal == 1.0 ? "" : "s");
  }
  return 0;
}
