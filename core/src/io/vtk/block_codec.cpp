/*
 * Decodes one zlib, LZ4 or LZMA block and appends its first bytes to a buffer, checking that the
 * stream holds exactly the declared size. zlib and LZMA go through decode_stream, which grows the
 * output as the decoder fills it and, at the declared size, probes for one more byte to tell an
 * overrun from an exact end. LZ4 decodes in one call into room sized up front. decompress_block
 * clamps the head, picks the codec and restores the buffer's length on failure.
 */
#include "io/vtk/block_codec.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace velkran::io::vtk {

namespace {

// Room for the next stretch of output: doubles what is there, never past `size`.
void grow(std::vector<std::uint8_t>& out, std::size_t start, std::size_t size) {
  const std::size_t have = out.size() - start;
  // The first stretch is 65536 bytes, then 131072 and so on, clamped to the limit: with a limit of
  // 100000 the second step gives 100000.
  out.resize(start + std::min(size, std::max<std::size_t>(2 * have, 1 << 16)));
}

// The one failure in this file marked as an overrun.
BlockFailure too_much(std::size_t size) {
  return {"a compressed block holds more than the " + std::to_string(size) + " bytes its header declares", true};
}

BlockFailure too_little(std::size_t got, std::size_t size) {
  return {"a compressed block holds " + std::to_string(got) + " bytes, its header declares " + std::to_string(size)};
}

BlockFailure corrupt(std::string message) { return {std::move(message)}; }

enum class Step { More, End, Fail };

// Runs a streaming decoder until its stream ends, or its head is out: step(dst, room, wrote)
// decodes into dst and says whether the stream goes on, ended or failed (the reason in
// `failure`). The output grows with what the decoder writes, never past `head`; a stream decoded
// whole must end exactly at `size`.
template <class S>
std::optional<BlockFailure> decode_stream(std::vector<std::uint8_t>& out, std::size_t start, std::size_t size, std::size_t head,
                                         std::string& failure, const char* name, S&& step) {
  std::size_t produced = 0;
  for (;;) {
    // The output is full: stop at a head short of the size, probe at the full size, or grow.
    if (produced == out.size() - start) {
      if (produced == head && head < size) return std::nullopt;
      if (produced == size) {
        // Full: the stream must end here, without one more byte.
        std::uint8_t probe;
        std::size_t wrote = 0;
        const Step s = step(&probe, 1, wrote);
        if (s == Step::End && wrote == 0) return std::nullopt;
        if (wrote > 0) return too_much(size);
        // A probe that wrote nothing without ending is a stream cut short, unless the decoder
        // reported its own failure.
        return corrupt(s == Step::Fail ? failure : std::string(name) + ": the compressed block ends early");
      }
      grow(out, start, head);
    }
    std::size_t wrote = 0;
    const Step s = step(out.data() + start + produced, out.size() - start - produced, wrote);
    produced += wrote;
    // A stream that ends before its size is too short, even if it already covered the head.
    if (s == Step::End) return produced == size ? std::nullopt : std::optional(too_little(produced, size));
    if (s == Step::Fail) return corrupt(failure);
  }
}

std::optional<BlockFailure> inflate_zlib(std::span<const std::uint8_t> in, std::size_t size, std::size_t head,
                                        std::vector<std::uint8_t>& out, std::size_t start) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return corrupt("zlib could not start");
  std::size_t fed = 0;
  std::string failure;
  auto result = decode_stream(out, start, size, head, failure, "zlib", [&](std::uint8_t* dst, std::size_t room, std::size_t& wrote) {
    // zlib counts input in uInt, so a block over UINT_MAX bytes is fed in pieces as each is used
    // up.
    if (zs.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min<std::size_t>(in.size() - fed, UINT_MAX);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const auto avail = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
    zs.next_out = dst;
    zs.avail_out = avail;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    wrote = avail - zs.avail_out;
    if (ret == Z_STREAM_END) return Step::End;
    // With all input fed and used, a buffer error means the stream is cut short; otherwise it only
    // asks for another step.
    if (ret == Z_BUF_ERROR && zs.avail_in == 0 && fed == in.size()) {
      failure = "zlib: the compressed block ends early";
      return Step::Fail;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      failure = std::string("zlib: ") + (zs.msg ? zs.msg : "corrupt compressed block");
      return Step::Fail;
    }
    return Step::More;
  });
  inflateEnd(&zs);
  return result;
}

std::optional<BlockFailure> decode_lzma(std::span<const std::uint8_t> in, std::size_t size, std::size_t head,
                                       std::vector<std::uint8_t>& out, std::size_t start) {
  lzma_stream ls = LZMA_STREAM_INIT;
  // The decoder's own memory follows the stream's dictionary size; cap it.
  constexpr std::uint64_t kMemLimit = std::uint64_t{256} << 20;
  // lzma_auto_decoder takes either the .xz or the older .lzma format.
  if (lzma_auto_decoder(&ls, kMemLimit, 0) != LZMA_OK) return corrupt("LZMA decoder could not start");
  ls.next_in = in.data();
  ls.avail_in = in.size();
  std::string failure;
  auto result = decode_stream(out, start, size, head, failure, "LZMA", [&](std::uint8_t* dst, std::size_t room, std::size_t& wrote) {
    ls.next_out = dst;
    ls.avail_out = room;
    // All input is already given, hence LZMA_FINISH; a truncated stream then returns
    // LZMA_BUF_ERROR.
    const lzma_ret ret = lzma_code(&ls, LZMA_FINISH);
    wrote = room - ls.avail_out;
    if (ret == LZMA_STREAM_END) return Step::End;
    if (ret == LZMA_OK) return Step::More;
    failure = ret == LZMA_MEMLIMIT_ERROR ? "LZMA: the block needs more decoder memory than allowed"
              : ret == LZMA_BUF_ERROR    ? "LZMA: the compressed block ends early"
                                         : "LZMA: corrupt compressed block";
    return Step::Fail;
  });
  lzma_end(&ls);
  return result;
}

std::optional<BlockFailure> decode_lz4(std::span<const std::uint8_t> in, std::size_t size, std::size_t head,
                                       std::vector<std::uint8_t>& out, std::size_t start) {
  // One LZ4 input byte expands to at most 255 output bytes.
  if (in.size() > INT_MAX || size > INT_MAX || size / 255 > in.size() + 1) {
    return corrupt("an LZ4 block of " + std::to_string(in.size()) + " bytes cannot hold the " + std::to_string(size) +
                   " bytes its header declares");
  }
  const auto* src = reinterpret_cast<const char*>(in.data());
  out.resize(start + head);
  auto* dst = reinterpret_cast<char*>(out.data() + start);
  if (head < size) {
    // The partial decoder stops once it has written head bytes.
    const int got = LZ4_decompress_safe_partial(src, dst, static_cast<int>(in.size()), static_cast<int>(head), static_cast<int>(head));
    if (got < 0) return corrupt("LZ4: corrupt compressed block");
    return static_cast<std::size_t>(got) == head ? std::nullopt : std::optional(too_little(static_cast<std::size_t>(got), size));
  }
  // Room of exactly size bytes makes this fail when the stream wants more, as well as when it is
  // corrupt.
  const int got = LZ4_decompress_safe(src, dst, static_cast<int>(in.size()), static_cast<int>(size));
  if (got < 0) {
    // A stream that decodes its first `size` bytes and fails only after them wants more room
    // than the block has.
    const int decoded = LZ4_decompress_safe_partial(src, dst, static_cast<int>(in.size()), static_cast<int>(size), static_cast<int>(size));
    return decoded == static_cast<int>(size) ? too_much(size) : corrupt("LZ4: corrupt compressed block");
  }
  if (static_cast<std::size_t>(got) != size) return too_little(static_cast<std::size_t>(got), size);
  return std::nullopt;
}

}  // namespace

std::optional<BlockFailure> decompress_block(Codec codec, std::span<const std::uint8_t> block, std::size_t size,
                                             std::size_t head, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  head = std::min(head, size);
  std::optional<BlockFailure> failure;
  switch (codec) {
    case Codec::ZLib: failure = inflate_zlib(block, size, head, out, start); break;
    case Codec::LZ4: failure = decode_lz4(block, size, head, out, start); break;
    case Codec::LZMA: failure = decode_lzma(block, size, head, out, start); break;
  }
  // On success out keeps exactly the head; on failure everything written is dropped.
  out.resize(failure ? start : start + head);
  return failure;
}

}  // namespace velkran::io::vtk
