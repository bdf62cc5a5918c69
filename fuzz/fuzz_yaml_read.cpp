// Any bytes as the YAML form of a mesh: a Parse error or a sound mesh, never a crash.
#include "fuzz_check.h"
#include "io/yaml/yaml_read.h"
#include "io/yaml/yaml_write.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkran;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::check(
      io::yaml::read_yaml_text(text), [](const std::string& t) { return io::yaml::read_yaml_text(t); },
      [](const mesh::UMeshBase& m) {
        io::TextSink sink;
        io::yaml::put_yaml(sink, m);
        return sink.take();
      });
  return 0;
}
