// Writing and reading a mesh of 1M QUAD4 cells with two fields (a scalar and a 2-vector) in the
// JSON and YAML files, against orjson dumping and loading the same record built from NumPy
// arrays (bench/io_json_peer.py, run in the same process tree): its time includes turning the
// loaded lists back into NumPy arrays, as a Python user would.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_io.h"
#include "bench_timer.h"
#include "io/json_read.h"
#include "io/json_write.h"
#include "io/yaml_read.h"
#include "io/yaml_write.h"

using namespace velkran;
using velkran::bench::best_seconds;

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velkran-bench-io";
  std::filesystem::create_directories(dir);
  const std::string json = (dir / "mesh.json").string(), yaml = (dir / "mesh.yaml").string();
  const auto m = bench::quad_grid_with_fields(bench::kGridSide);

  const double wj = best_seconds(3, [&] { bench::must(io::write_json(json, m), "write_json"); });
  const double rj = best_seconds(3, [&] { bench::must(io::read_json(json), "read_json"); });
  const double wy = best_seconds(2, [&] { bench::must(io::write_yaml(yaml, m), "write_yaml"); });
  const double ry = best_seconds(2, [&] { bench::must(io::read_yaml(yaml), "read_yaml"); });
  const double mb_json = static_cast<double>(std::filesystem::file_size(json)) / 1e6;
  const double mb_yaml = static_cast<double>(std::filesystem::file_size(yaml)) / 1e6;

  double pw = 0, pr = 0;
  const bool peer = bench::peer_seconds("bench/io_json_peer.py", bench::kGridSide, dir.string() + "/peer.json", pw, pr);
  auto line = [&](const char* what, double s, double mb, double peer_s) {
    if (peer) {
      std::printf("io %-10s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); orjson JSON + NumPy %.3f s; ratio %.2f (>1: faster)\n",
                  what, s, mb / s, peer_s, peer_s / s);
    } else {
      std::printf("io %-10s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); orjson peer unavailable\n", what, s, mb / s);
    }
  };
  line("JSON write", wj, mb_json, pw);
  line("JSON read", rj, mb_json, pr);
  line("YAML write", wy, mb_yaml, pw);
  line("YAML read", ry, mb_yaml, pr);
  std::filesystem::remove_all(dir);
  return 0;
}
