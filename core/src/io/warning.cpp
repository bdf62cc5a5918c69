#include "io/warning.h"

#include <cstdio>
#include <string>

namespace velkran::io {

void warn(std::string_view what) {
  // One write, so that lines of readers on several threads never interleave.
  const std::string line = "warning: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace velkran::io
