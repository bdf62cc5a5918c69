// Any bytes as a VTK legacy file.
#include "fuzz_vtk_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velkran::fuzz::check_vtk(data, size, velkran::io::vtk::Form::Legacy);
  return 0;
}
