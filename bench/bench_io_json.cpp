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

#include "bench_io.h"
#include "bench_timer.h"
#include "io/json/json_read.h"
#include "io/json/json_write.h"
#include "io/yaml/yaml_read.h"
#include "io/yaml/yaml_write.h"

using namespace velkran;
using velkran::bench::best_seconds;

namespace {

struct PeerSeconds {
  double text = 0, write = 0, durable_write = 0, read = 0;
};

// The peer's seconds, printed by the script as four numbers.
bool peer_seconds(const std::string& dir, PeerSeconds& s) {
  double seconds[4];
  if (!bench::peer_seconds("bench/io_json_peer.py", dir + "/peer.json", seconds)) return false;
  s = {seconds[0], seconds[1], seconds[2], seconds[3]};
  return true;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velkran-bench-io";
  std::filesystem::create_directories(dir);
  const std::string json = (dir / "mesh.json").string(), yaml = (dir / "mesh.yaml").string();
  const auto m = bench::quad_grid_with_fields(bench::kGridSide);

  const std::string null_json = (dir / "null.json").string();
  std::filesystem::create_symlink("/dev/null", null_json);
  const double sj = best_seconds(3, [&] { bench::must(io::json::write_json(null_json, m), "write_json to /dev/null"); });
  const double tj = best_seconds(3, [&] {
    if (io::json::mesh_to_json_pretty(m).empty()) std::exit(1);
  });
  const double wj = best_seconds(3, [&] { bench::must(io::json::write_json(json, m), "write_json"); });
  const double rj = best_seconds(3, [&] { bench::must(io::json::read_json(json), "read_json"); });
  const double wy = best_seconds(2, [&] { bench::must(io::yaml::write_yaml(yaml, m), "write_yaml"); });
  const double ry = best_seconds(2, [&] { bench::must(io::yaml::read_yaml(yaml), "read_yaml"); });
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
