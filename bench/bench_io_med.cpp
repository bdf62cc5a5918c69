// Writing and reading a mesh of 1M QUAD4 cells with two fields (a scalar and a 2-vector) as a MED
// file, against meshio writing and reading the same mesh, built from NumPy arrays, as MED
// (bench/io_med_peer.py, run in the same process tree).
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
  const double r = best_seconds(3, [&] { bench::must(io::med::read_med(path), "read_med"); });
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  double pw = 0, pr = 0;
  const bool peer = bench::peer_seconds("bench/io_med_peer.py", bench::kGridSide, (dir / "peer.med").string(), pw, pr);
  auto line = [&](const char* what, double s, double peer_s) {
    if (peer) {
      std::printf("io %-9s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); meshio %.3f s; ratio %.2f (>1: faster)\n", what, s,
                  mb / s, peer_s, peer_s / s);
    } else {
      std::printf("io %-9s 1M QUAD4 + 2 fields: %.3f s (%.0f MB/s); meshio peer unavailable\n", what, s, mb / s);
    }
  };
  line("MED write", w, pw);
  line("MED read", r, pr);
  if (!std::getenv("VELKRAN_BENCH_KEEP")) std::filesystem::remove_all(dir);
  return 0;
}
