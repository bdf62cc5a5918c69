// Running bench/fields_peer.py (the NumPy side of the field benchmarks) and reading its seconds.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkran::bench {

// The numbers the peer prints for `args`, or none when it cannot run (no Python with NumPy).
inline std::vector<double> numpy_peer_seconds(const std::string& args) {
  const char* py = std::getenv("VELKRAN_PYTHON");
  const std::string cmd = std::string(py ? py : ".venv/bin/python") + " bench/fields_peer.py " + args + " 2>/dev/null";
  std::vector<double> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  double s = 0;
  while (std::fscanf(p, "%lf", &s) == 1) out.push_back(s);
  if (pclose(p) != 0) out.clear();
  return out;
}

}  // namespace velkran::bench
