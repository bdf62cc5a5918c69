// The compressors of VTK XML files, reading side: one compressed block in, its bytes appended to
// an output buffer. The block's size comes from the file's header, which the caller has already
// held against the size its array must have: the output never grows past that size, whatever
// the stream wants to produce. Within it, the output grows with what the decompressor really
// produces (zlib, LZMA) or is refused up front when the compressed size could not hold it (LZ4).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkran::io::vtk {

enum class Codec { ZLib, LZ4, LZMA };

// Why a block was not decoded; `overrun` when its stream holds more than the block's size.
struct BlockFailure {
  std::string message;
  bool overrun = false;
};

// Appends the first `head` (at most `size`) of the `size` bytes decompressed from `block` to
// `out`; the whole block must hold exactly `size` bytes, the stream past its head is not decoded.
// Otherwise the reason, with `out` back at its length before the call.
std::optional<BlockFailure> decompress_block(Codec codec, std::span<const std::uint8_t> block, std::size_t size,
                                            std::size_t head, std::vector<std::uint8_t>& out);

}  // namespace velkran::io::vtk
