// Any bytes as the JSON form of a mesh: a Parse error or a sound mesh, never a crash.
#include <cmath>

#include "fuzz_check.h"
#include "io/json/json_read.h"
#include "io/json/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkran;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::check(
      io::json::read_json_text(text), [](const std::string& t) { return io::json::read_json_text(t); },
      [](const mesh::UMeshBase& m) { return size_t(m.coords.size()) % 2 ? io::json::mesh_to_json(m) : io::json::mesh_to_json_pretty(m); });
  return 0;
}
