// The compressors of VTK XML files, reading side: one compressed block in, its bytes appended to
// an output buffer. The block's size comes from the file's header and is not trusted: the output
// grows with what the decompressor really produces (zlib, LZMA) or is refused up front when the
// compressed size could not hold it (LZ4), so a lying header cannot make us allocate more than
// the data itself expands to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkran::io::vtk {

enum class Codec { ZLib, LZ4, LZMA };

// Appends exactly `size` bytes decompressed from `block` to `out`; otherwise the reason, with
// `out` back at its length before the call.
std::optional<std::string> decompress_block(Codec codec, std::span<const std::uint8_t> block, std::size_t size,
                                            std::vector<std::uint8_t>& out);

}  // namespace velkran::io::vtk
