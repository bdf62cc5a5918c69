// Writing and reading a mesh of 1M QUAD4 cells with two fields (a scalar and a 2-vector) in the
// JSON and YAML files, against orjson dumping and loading the same record built from NumPy
// arrays (bench/io_json_peer.py, run in the same process tree): its time includes turning the
// loaded lists back into NumPy arrays, as a Python user would. Our file writes flush the new
// file to the disk before it replaces the old one, so they are set against orjson's write with
// the same flush ("durable"), and against its plain write too. The text alone is set against
// orjson.dumps twice: built in memory (mesh_to_json_pretty, as UMesh.to_json_pretty does) and
// streamed to /dev/null (the formatting of a file write without the file). Run with
// VELKRAN_NUM_THREADS=1 for one-thread figures: orjson uses one thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_timer.h"
#include "io/json_read.h"
#include "io/json_write.h"
#include "io/yaml_read.h"
#include "io/yaml_write.h"

using namespace velkran;
using velkran::bench::best_seconds;

namespace {

constexpr std::size_t kSide = 1000;  // cells per side

// The same formulas as the peer script.
mesh::UMeshBase grid_mesh() {
  const std::size_t nodes_side = kSide + 1, nodes = nodes_side * nodes_side, cells = kSide * kSide;
  std::vector<double> xy(2 * nodes);
  for (std::size_t k = 0; k < nodes; ++k) {
    xy[2 * k] = static_cast<double>(k % nodes_side) / 3.0;
    xy[2 * k + 1] = static_cast<double>(k / nodes_side) / 7.0;
  }
  std::vector<std::uint64_t> conn(4 * cells);
  std::vector<double> t(cells), v(2 * cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t i = c % kSide, j = c / kSide, n0 = j * nodes_side + i;
    conn[4 * c] = n0, conn[4 * c + 1] = n0 + 1, conn[4 * c + 2] = n0 + nodes_side + 1, conn[4 * c + 3] = n0 + nodes_side;
    t[c] = static_cast<double>(c) / 9.0;
    v[2 * c] = static_cast<double>(c) * 0.001;
    v[2 * c + 1] = 1.0 / static_cast<double>(c + 1);
  }
  mesh::UMeshBase m(mesh::ArrayF64(mesh::Shape{nodes, 2}, std::move(xy)));
  m.element_blocks.emplace(
      mesh::ElementType::QUAD4,
      mesh::ElementBlockBase::new_regular(mesh::ElementType::QUAD4, mesh::ArrayU64(mesh::Shape{cells, 4}, std::move(conn)),
                                          std::nullopt,
                                          mesh::FieldMap{{"T", mesh::ArrayF64(mesh::Shape{cells}, std::move(t))},
                                                         {"V", mesh::ArrayF64(mesh::Shape{cells, 2}, std::move(v))}}));
  return m;
}

template <class R>
void must(const R& r, const char* what) {
  if constexpr (std::is_same_v<R, std::optional<io::VelkranIOError>>) {
    if (r) {
      std::fprintf(stderr, "%s failed: %s\n", what, mesh::debug_string(*r).c_str());
      std::exit(1);
    }
  } else if (auto* e = std::get_if<io::VelkranIOError>(&r)) {
    std::fprintf(stderr, "%s failed: %s\n", what, mesh::debug_string(*e).c_str());
    std::exit(1);
  }
}

struct PeerSeconds {
  double text = 0, write = 0, durable_write = 0, read = 0;
};

// The peer's seconds, printed by the script as four numbers.
bool peer_seconds(const std::string& dir, PeerSeconds& s) {
  const char* py = std::getenv("VELKRAN_PYTHON");
  const std::string cmd = std::string(py ? py : ".venv/bin/python") + " bench/io_json_peer.py " + std::to_string(kSide) +
                          " " + dir + "/peer.json";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  const int got = std::fscanf(p, "%lf %lf %lf %lf", &s.text, &s.write, &s.durable_write, &s.read);
  return pclose(p) == 0 && got == 4;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velkran-bench-io";
  std::filesystem::create_directories(dir);
  const std::string json = (dir / "mesh.json").string(), yaml = (dir / "mesh.yaml").string();
  const auto m = grid_mesh();

  const std::string null_json = (dir / "null.json").string();
  std::filesystem::create_symlink("/dev/null", null_json);
  const double sj = best_seconds(3, [&] { must(io::write_json(null_json, m), "write_json to /dev/null"); });
  const double tj = best_seconds(3, [&] {
    if (io::mesh_to_json_pretty(m).empty()) std::exit(1);
  });
  const double wj = best_seconds(3, [&] { must(io::write_json(json, m), "write_json"); });
  const double rj = best_seconds(3, [&] { must(io::read_json(json), "read_json"); });
  const double wy = best_seconds(2, [&] { must(io::write_yaml(yaml, m), "write_yaml"); });
  const double ry = best_seconds(2, [&] { must(io::read_yaml(yaml), "read_yaml"); });
  const double mb_json = static_cast<double>(std::filesystem::file_size(json)) / 1e6;
  const double mb_yaml = static_cast<double>(std::filesystem::file_size(yaml)) / 1e6;

  PeerSeconds peer;
  const bool have_peer = peer_seconds(dir.string(), peer);
  auto line = [&](const char* what, double s, double mb, const char* peer_what, double peer_s) {
    if (have_peer) {
      std::printf("io %-11s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); orjson %s %.3f s; ratio %.2f (>1: faster)\n", what, s,
                  mb / s, peer_what, peer_s, peer_s / s);
    } else {
      std::printf("io %-11s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); orjson peer unavailable\n", what, s, mb / s);
    }
  };
  line("JSON text", tj, mb_json, "dumps", peer.text);
  line("JSON stream", sj, mb_json, "dumps", peer.text);
  line("JSON write", wj, mb_json, "dumps + durable write", peer.durable_write);
  line("JSON write", wj, mb_json, "dumps + plain write", peer.write);
  line("JSON read", rj, mb_json, "read + loads + NumPy", peer.read);
  line("YAML write", wy, mb_yaml, "dumps + durable write", peer.durable_write);
  line("YAML read", ry, mb_yaml, "read + loads + NumPy", peer.read);
  std::filesystem::remove_all(dir);
  return 0;
}
