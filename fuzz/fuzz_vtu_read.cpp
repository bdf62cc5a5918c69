// Any bytes as a VTK XML file.
#include "fuzz_vtk_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velkran::fuzz::check_vtk(data, size, velkran::io::vtk::Form::Xml);
  return 0;
}
