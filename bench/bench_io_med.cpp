// Writing and reading a mesh of 1M QUAD4 cells with two fields (a scalar and a 2-vector) as a MED
// file, against meshio writing and reading the same mesh, built from NumPy arrays, as MED
// (bench/io_med_peer.py, run in the same process tree). Our file writes flush the new file to the
// disk before it replaces the old one, so they are set against meshio's write with the same
// flush ("durable"), and against its plain write too.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_io.h"
#include "bench_timer.h"
#include "io/med/med_read.h"
#include "io/med/med_write.h"

using namespace velkran;
using velkran::bench::best_seconds;

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "velkran-bench-med";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "mesh.med").string();
  const auto m = bench::quad_grid_with_fields(bench::kGridSide);

  const double w = best_seconds(3, [&] { bench::must(io::med::write_med(path, m), "write_med"); });
  const double r = best_seconds(5, [&] { bench::must(io::med::read_med(path), "read_med"); });
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  double peer[3];  // plain write, durable write, read
  const bool have_peer = bench::peer_seconds("bench/io_med_peer.py", (dir / "peer.med").string(), peer);
  auto line = [&](const char* what, double s, const char* peer_what, double peer_s) {
    if (have_peer) {
      std::printf("io %-9s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); meshio %s %.3f s; ratio %.2f (>1: faster)\n", what, s,
                  mb / s, peer_what, peer_s, peer_s / s);
    } else {
      std::printf("io %-9s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); meshio peer unavailable\n", what, s, mb / s);
    }
  };
  line("MED write", w, "durable write", peer[1]);
  line("MED write", w, "plain write", peer[0]);
  line("MED read", r, "read", peer[2]);
  std::filesystem::remove_all(dir);
  return 0;
}
