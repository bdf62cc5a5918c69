#include "vtk_fixtures.h"

#include <lz4.h>
#include <lzma.h>
#include <zlib.h>

#include <stdexcept>

#include "io/vtk/base64.h"

namespace velkran::testing {

namespace {

constexpr std::uint64_t S = kFaceSeparator;

void put_word(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width, bool big_endian) {
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t shift = 8 * (big_endian ? width - 1 - k : k);
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

std::vector<std::uint8_t> compress(io::vtk::Codec codec, const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out;
  switch (codec) {
    case io::vtk::Codec::ZLib: {
      uLongf size = compressBound(n);
      out.resize(size);
      if (compress2(out.data(), &size, p, n, 6) != Z_OK) throw std::runtime_error("zlib");
      out.resize(size);
      break;
    }
    case io::vtk::Codec::LZ4: {
      out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))));
      const int size = LZ4_compress_default(reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(n), static_cast<int>(out.size()));
      if (size <= 0) throw std::runtime_error("lz4");
      out.resize(static_cast<std::size_t>(size));
      break;
    }
    case io::vtk::Codec::LZMA: {
      out.resize(lzma_stream_buffer_bound(n));
      std::size_t size = 0;
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, p, n, out.data(), &size, out.size()) != LZMA_OK) {
        throw std::runtime_error("lzma");
      }
      out.resize(size);
      break;
    }
  }
  return out;
}

VtuBlob encode(const VtuArray& a, const VtuLayout& layout) {
  const std::size_t hw = layout.header64 ? 8 : 4;
  std::vector<std::uint8_t> values = a.bytes;
  if (layout.big_endian) {
    for (std::size_t i = 0; i + a.width <= values.size(); i += a.width) {
      std::reverse(values.begin() + static_cast<std::ptrdiff_t>(i), values.begin() + static_cast<std::ptrdiff_t>(i + a.width));
    }
  }
  VtuBlob blob;
  if (!layout.codec) {
    put_word(blob.header, values.size(), hw, layout.big_endian);
    blob.data = std::move(values);
    return blob;
  }
  const std::size_t bs = layout.block_size, blocks = (values.size() + bs - 1) / bs;
  put_word(blob.header, blocks, hw, layout.big_endian);
  put_word(blob.header, bs, hw, layout.big_endian);
  put_word(blob.header, values.size() % bs, hw, layout.big_endian);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t n = std::min(bs, values.size() - b * bs);
    const auto packed = compress(*layout.codec, values.data() + b * bs, n);
    put_word(blob.header, packed.size(), hw, layout.big_endian);
    blob.data.insert(blob.data.end(), packed.begin(), packed.end());
  }
  return blob;
}

// Base64 as VTK writes it: a compressed array's header apart from its data, an uncompressed
// array's header and data in one run.
std::string base64_of(const VtuBlob& blob, bool compressed) {
  if (compressed) return io::vtk::base64_encode(blob.header) + io::vtk::base64_encode(blob.data);
  std::vector<std::uint8_t> all = blob.header;
  all.insert(all.end(), blob.data.begin(), blob.data.end());
  return io::vtk::base64_encode(all);
}

}  // namespace

UMeshBase vtk_sample_mesh() {
  UMeshBase m(f64s({6, 3}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 2, 0, 0}));
  m.element_blocks.emplace(ElementType::TRI3, ElementBlockBase::new_regular(ElementType::TRI3, u64s({1, 3}, {0, 1, 2})));
  m.element_blocks.emplace(ElementType::QUAD4, ElementBlockBase::new_regular(ElementType::QUAD4, u64s({1, 4}, {0, 1, 4, 2})));
  m.element_blocks.emplace(ElementType::PGON,
                           ElementBlockBase::new_poly(ElementType::PGON, ArrayU64::from_vec({0, 1, 5, 4}), ArrayU64::from_vec({4})));
  m.element_blocks.emplace(ElementType::PHED,
                           ElementBlockBase::new_poly(ElementType::PHED,
                                                      ArrayU64::from_vec({0, 2, 1, S, 0, 1, 3, S, 1, 2, 3, S, 2, 0, 3,  //
                                                                          1, 5, 4, S, 1, 4, 3, S, 5, 3, 4, S, 1, 3, 5}),
                                                      ArrayU64::from_vec({15, 30})));
  return m;
}

std::vector<VtuArray> sample_vtu_arrays() {
  return {
      vtu_array<double>("type=\"Float64\" Name=\"Points\" NumberOfComponents=\"3\"",
                        {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 2, 0, 0}),
      vtu_array<std::int64_t>("type=\"Int64\" Name=\"connectivity\"", {0, 1, 2, 0, 1, 4, 2, 0, 1, 2, 3, 0, 1, 5, 4, 1, 3, 4, 5}),
      vtu_array<std::int64_t>("type=\"Int64\" Name=\"offsets\"", {3, 7, 11, 15, 19}),
      vtu_array<std::uint8_t>("type=\"UInt8\" Name=\"types\"", {5, 9, 42, 7, 42}),
      vtu_array<std::int64_t>("type=\"Int64\" Name=\"faces\"", {4, 3, 0, 2, 1, 3, 0, 1, 3, 3, 1, 2, 3, 3, 2, 0, 3,  //
                                                                 4, 3, 1, 5, 4, 3, 1, 4, 3, 3, 5, 3, 4, 3, 1, 3, 5}),
      vtu_array<std::int64_t>("type=\"Int64\" Name=\"faceoffsets\"", {-1, -1, 17, -1, 34}),
  };
}

std::string vtu_file(const VtuLayout& layout, const std::vector<VtuArray>& arrays, std::size_t points, std::size_t cells,
                     const std::function<void(std::size_t, VtuBlob&)>& tamper) {
  using F = VtuLayout::Format;
  std::string codec_attr;
  if (layout.codec) {
    codec_attr = *layout.codec == io::vtk::Codec::ZLib  ? " compressor=\"vtkZLibDataCompressor\""
                 : *layout.codec == io::vtk::Codec::LZ4 ? " compressor=\"vtkLZ4DataCompressor\""
                                                        : " compressor=\"vtkLZMADataCompressor\"";
  }
  std::string out = "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"" +
                    std::string(layout.big_endian ? "BigEndian" : "LittleEndian") + "\" header_type=\"" +
                    (layout.header64 ? "UInt64" : "UInt32") + "\"" + codec_attr + ">\n<UnstructuredGrid>\n<Piece NumberOfPoints=\"" +
                    std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) + "\">\n";
  std::string appended;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    auto blob = encode(arrays[i], layout);
    if (tamper) tamper(i, blob);
    if (i == 0) out += "<Points>\n";
    if (i == 1) out += "<Cells>\n";
    out += "<DataArray " + arrays[i].attributes;
    if (layout.format == F::Binary) {
      out += " format=\"binary\">\n" + base64_of(blob, layout.codec.has_value()) + "\n</DataArray>\n";
    } else {
      out += " format=\"appended\" offset=\"" + std::to_string(appended.size()) + "\"/>\n";
      if (layout.format == F::AppendedBase64) {
        appended += base64_of(blob, layout.codec.has_value());
      } else {
        appended.append(blob.header.begin(), blob.header.end());
        appended.append(blob.data.begin(), blob.data.end());
      }
    }
    if (i == 0) out += "</Points>\n";
  }
  out += "</Cells>\n</Piece>\n</UnstructuredGrid>\n";
  if (layout.format != F::Binary) {
    out += "<AppendedData encoding=\"" + std::string(layout.format == F::AppendedRaw ? "raw" : "base64") + "\">\n_" + appended +
           "\n</AppendedData>\n";
  }
  return out + "</VTKFile>\n";
}

}  // namespace velkran::testing
