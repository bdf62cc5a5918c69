// Datasets stored in chunks, read chunk by chunk: what a chunk at the end of a dataset holds, and
// chunks whose stored bytes are not what their filters make (a deflate stream that inflates short,
// a chunk stored without its filters in half its bytes). The fixtures store chunks as they are,
// through the library's direct chunk write, so that these tests, under AddressSanitizer, show that
// nothing is read past a chunk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <string>
#include <vector>

#include "hdf5_fixtures.h"
#include "io/hdf5/library.h"
#include "io/hdf5/objects.h"
#include "io/mesh_io.h"
#include "mesh_fixtures.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
namespace hdf5 = velkran::io::hdf5;

namespace {

std::string zlib_stream(const std::string& bytes) {
  std::string out(compressBound(bytes.size()), '\0');
  uLongf n = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6);
  out.resize(n);
  return out;
}

// The bytes of `n` 64-bit floats counting from `first`, as the file stores them (little-endian).
std::string float_bytes(std::size_t n, double first = 0) {
  std::string out(n * 8, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const double v = first + static_cast<double>(i);
    std::memcpy(out.data() + 8 * i, &v, 8);
  }
  return out;
}

// The bytes shuffled as the shuffle filter stores them: byte b of value i at b * values + i.
std::string shuffled(const std::string& bytes, std::size_t size) {
  std::string out(bytes.size(), '\0');
  const std::size_t values = bytes.size() / size;
  for (std::size_t i = 0; i < values; ++i) {
    for (std::size_t b = 0; b < size; ++b) out[b * values + i] = bytes[i * size + b];
  }
  return out;
}

const auto kGzip = [](hid_t dcpl) { H5Pset_deflate(dcpl, 6); };

// Points of a grid of 21 x 21 x 21 nodes: 9261 rows of 3 values, 222264 bytes.
constexpr hsize_t kRows = 9261;

struct ChunkCase {
  const char* name;
  std::vector<hsize_t> dims, chunk;
  std::function<void(hid_t)> settings;
  std::function<void(RawFile&)> store;  // stores the chunks of "/g/v"
  const char* refusal;                  // nullptr: the values read, each value its position
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class StoredChunks : public ::testing::TestWithParam<ChunkCase> {};

// Writes every chunk of "/g/v" (dims, chunk) with each value its position in row-major order,
// through `encode`; `skip` leaves out the chunks it returns true for.
void write_chunks(RawFile& f, const std::vector<hsize_t>& dims, const std::vector<hsize_t>& chunk,
                  const std::function<std::string(const std::string&)>& encode = {},
                  const std::function<bool(const std::vector<hsize_t>&)>& skip = {}) {
  const std::size_t rank = dims.size();
  std::vector<hsize_t> at(rank, 0);
  while (true) {
    if (!skip || !skip(at)) {
      std::size_t n = 1;
      for (auto c : chunk) n *= c;
      std::vector<double> values(n, -1);
      std::vector<hsize_t> i(rank, 0);
      for (std::size_t v = 0; v < n; ++v) {
        std::size_t position = 0;
        bool inside = true;
        for (std::size_t k = 0; k < rank; ++k) {
          inside = inside && at[k] + i[k] < dims[k];
          position = position * dims[k] + at[k] + i[k];
        }
        if (inside) values[v] = static_cast<double>(position);
        for (std::size_t k = rank; k-- > 0;) {
          if (++i[k] < chunk[k]) break;
          i[k] = 0;
        }
      }
      std::string bytes(n * 8, '\0');
      std::memcpy(bytes.data(), values.data(), bytes.size());
      f.write_chunk("/g/v", at, encode ? encode(bytes) : bytes);
    }
    std::size_t k = rank;
    while (k > 0) {
      at[k - 1] += chunk[k - 1];
      if (at[k - 1] < dims[k - 1]) break;
      at[--k] = 0;
    }
    if (k == 0) return;
  }
}

}  // namespace

// Every chunk is looked up, read as stored and decoded before any of its values is copied: the
// values read are those the chunks hold, and a chunk that is not what its filters make, or a
// dataset whose stored chunks hold too few of its values, is refused naming the dataset.
TEST_P(StoredChunks, ReadAsTheyHoldOrAreRefused) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path("chunks.h5");
  {
    auto f = RawFile::create(path);
    f.group("/g");
    f.chunks_to_come("/g/v", c.dims, c.chunk, c.settings);
    c.store(f);
    // Bytes enough for the file to hold what the dataset declares.
    f.dataset<std::uint8_t>("/g/padding", std::vector<std::uint8_t>(256 << 10, 7), {256 << 10}, H5T_STD_U8LE);
  }
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/v");
  if (c.refusal) {
    EXPECT_EQ(failure_text([&] { d.read<double>(); }), c.refusal);
    return;
  }
  const auto values = d.read<double>().to_vec();
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<double>(i)) << i;
  std::vector<double> part(5);
  d.read_range<double>(values.size() / 2, part);
  EXPECT_EQ(part[0], static_cast<double>(values.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StoredChunks,
    ::testing::Values(
        // Chunks reaching past the dataset, in odd shapes, compressed and shuffled, checksummed.
        ChunkCase{"EveryChunkPastTheRowsAndColumns", {kRows, 3}, {1000, 2},
                  [](hid_t dcpl) {
                    H5Pset_shuffle(dcpl);
                    H5Pset_deflate(dcpl, 6);
                  },
                  [](RawFile& f) { write_chunks(f, {kRows, 3}, {1000, 2}, [](const std::string& b) {
                                     return zlib_stream(shuffled(b, 8));
                                   }); },
                  nullptr},
        ChunkCase{"ThreeDimensionsChecksummed", {40, 30, 7}, {7, 4, 3},
                  [](hid_t dcpl) {
                    H5Pset_shuffle(dcpl);
                    H5Pset_deflate(dcpl, 6);
                    H5Pset_fletcher32(dcpl);
                  },
                  [](RawFile& f) {
                    // Written through the library, which computes the checksums.
                    std::vector<double> values(40 * 30 * 7);
                    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
                    f.remove("/g/v");
                    f.chunked_dataset("/g/v", values, {40, 30, 7}, {7, 4, 3}, [](hid_t dcpl) {
                      H5Pset_shuffle(dcpl);
                      H5Pset_deflate(dcpl, 6);
                      H5Pset_fletcher32(dcpl);
                    });
                  },
                  nullptr},
        // A chunk the writer left uncompressed (a compressor that could not shrink it).
        ChunkCase{"OneChunkStoredWithoutItsFilter", {kRows, 3}, {5000, 3}, kGzip,
                  [](RawFile& f) {
                    f.write_chunk("/g/v", {0, 0}, zlib_stream(float_bytes(15000)));
                    f.write_chunk("/g/v", {5000, 0}, float_bytes(15000, 15000), 1);
                  },
                  nullptr},
        // The second chunk holds the last row only.
        ChunkCase{"TwoRowChunksBothStored", {kRows, 3}, {kRows - 1, 3}, {},
                  [](RawFile& f) { write_chunks(f, {kRows, 3}, {kRows - 1, 3}); }, nullptr},
        // The second chunk holds one row of the dataset: stored alone, the dataset holds 3 values.
        ChunkCase{"OnlyTheChunkOfTheLastRow", {kRows, 3}, {kRows - 1, 3}, {},
                  [](RawFile& f) {
                    write_chunks(f, {kRows, 3}, {kRows - 1, 3}, {}, [](const auto& at) { return at[0] == 0; });
                  },
                  R"(MalformedFile("dataset /g/v declares 27783 values, but its 1 stored chunk holds 3"))"},
        ChunkCase{"AColumnNeverWritten", {kRows, 3}, {1000, 1}, {},
                  [](RawFile& f) {
                    write_chunks(f, {kRows, 3}, {1000, 1}, {}, [](const auto& at) { return at[1] == 2; });
                  },
                  R"(MalformedFile("dataset /g/v declares 27783 values, but its 20 stored chunks hold 18522"))"},
        // 400 000 rows declared, 27 bytes of them stored in a 10 KB file.
        ChunkCase{"OneRowOfFarMoreDeclared", {400000, 3}, {399999, 3}, kGzip,
                  [](RawFile& f) { f.write_chunk("/g/v", {399999, 0}, zlib_stream(std::string(399999 * 24, '\0'))); },
                  R"(MalformedFile("dataset /g/v declares 1200000 values, but its 1 stored chunk holds 3"))"},
        // Both chunks at the end of the rows stored, the one inside missing: at most 2 x 2 x 5000.
        ChunkCase{"EndsOfTwoDimensions", {kRows, 3}, {5000, 2}, {},
                  [](RawFile& f) {
                    write_chunks(f, {kRows, 3}, {5000, 2}, {}, [](const auto& at) { return at[0] == 0 && at[1] == 0; });
                  },
                  R"(MalformedFile("dataset /g/v declares 27783 values, but its 3 stored chunks hold 17783"))"},
        ChunkCase{"InflatesToAThird", {kRows, 3}, {kRows, 3}, kGzip,
                  [](RawFile& f) { f.write_chunk("/g/v", {0, 0}, zlib_stream(float_bytes(kRows))); },
                  R"(MalformedFile("dataset /g/v holds a chunk at [0, 0] that inflates to 74088 bytes, not the 222264 )"
                  R"(of a chunk"))"},
        ChunkCase{"ShuffledAndShort", {kRows, 3}, {kRows, 3},
                  [](hid_t dcpl) {
                    H5Pset_shuffle(dcpl);
                    H5Pset_deflate(dcpl, 6);
                  },
                  [](RawFile& f) { f.write_chunk("/g/v", {0, 0}, zlib_stream(shuffled(float_bytes(100), 8))); },
                  R"(MalformedFile("dataset /g/v holds a chunk at [0, 0] that inflates to 800 bytes, not the 222264 )"
                  R"(of a chunk"))"},
        ChunkCase{"InflatesPastTheChunk", {1000}, {1000}, kGzip,
                  [](RawFile& f) { f.write_chunk("/g/v", {0}, zlib_stream(float_bytes(1001))); },
                  R"(MalformedFile("dataset /g/v holds chunks that its filters cannot decode (the chunk at [0]: it )"
                  R"x(inflates to more than 8000 bytes)"))x"},
        ChunkCase{"DeflateStreamCut", {1000}, {1000}, kGzip,
                  [](RawFile& f) { f.write_chunk("/g/v", {0}, zlib_stream(float_bytes(1000)).substr(0, 100)); },
                  R"(MalformedFile("dataset /g/v holds chunks that its filters cannot decode (the chunk at [0]: its )"
                  R"x(deflate stream ends early)"))x"},
        ChunkCase{"ChecksumWrong", {1000}, {1000}, [](hid_t dcpl) { H5Pset_fletcher32(dcpl); },
                  [](RawFile& f) { f.write_chunk("/g/v", {0}, float_bytes(1000) + std::string("\1\2\3\4", 4)); },
                  R"(MalformedFile("dataset /g/v holds chunks that its filters cannot decode (the chunk at [0]: it )"
                  R"x(fails its Fletcher32 checksum)"))x"},
        ChunkCase{"HalfStoredWithoutItsFilter", {kRows, 3}, {kRows, 3}, kGzip,
                  [](RawFile& f) { f.write_chunk("/g/v", {0, 0}, float_bytes(kRows * 3 / 2), 1); },
                  R"(MalformedFile("dataset /g/v holds a chunk at [0, 0] that is stored in 111128 bytes, not the )"
                  R"(222264 of a chunk"))"},
        ChunkCase{"HalfStoredWithoutFilters", {kRows, 3}, {kRows, 3}, {},
                  [](RawFile& f) { f.write_chunk("/g/v", {0, 0}, float_bytes(kRows * 3 / 2)); },
                  R"(MalformedFile("dataset /g/v holds a chunk at [0, 0] that is stored in 111128 bytes, not the )"
                  R"(222264 of a chunk"))"},
        ChunkCase{"StoredLongerWithoutFilters", {1000}, {1000}, {},
                  [](RawFile& f) { f.write_chunk("/g/v", {0}, float_bytes(1200)); },
                  R"(MalformedFile("dataset /g/v holds a chunk at [0] that is stored in 9600 bytes, more than a )"
                  R"(chunk of 8000 bytes takes"))"},
        ChunkCase{"ThroughAFilterNotDecodedHere", {1000}, {100}, [](hid_t dcpl) { H5Pset_nbit(dcpl); },
                  [](RawFile& f) { write_chunks(f, {1000}, {100}); },
                  "Hdf(dataset /g/v is stored through the filter nbit (5), which this reader does not decode)"}),
    CaseName{});

// Values converted from the type stored, as the library converts them, and chunks never stored
// read as the fill value, or as zeros where the dataset is never filled.
TEST(StoredChunks, ConvertTheirTypesAndLeaveTheFillValueWhereNoneIsStored) {
  TempDir dir;
  const auto path = dir.path("kinds.h5");
  std::vector<std::int32_t> ints(95);
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<std::int32_t>(i) - 47;
  {
    auto f = RawFile::create(path);
    f.chunks_to_come("/i", {95}, {10}, [](hid_t dcpl) {
      H5Pset_shuffle(dcpl);
      H5Pset_deflate(dcpl, 6);
    }, H5T_STD_I32BE);
    const double fill = 2.5;
    f.partly_written_dataset("/filled", 100, 10, 50, [&](hid_t dcpl) { H5Pset_fill_value(dcpl, H5T_NATIVE_DOUBLE, &fill); });
    f.partly_written_dataset("/never", 100, 10, 50, [](hid_t dcpl) { H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER); });
    f.chunks_to_come("/u", {4}, {3}, {}, H5T_STD_U64LE);
  }
  {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t d = H5Dopen2(file, "/i", H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints.data());
    H5Dclose(d);
    const std::uint64_t big[4] = {1, std::uint64_t{1} << 63, 7, ~std::uint64_t{0}};
    d = H5Dopen2(file, "/u", H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, big);
    H5Dclose(d);
    H5Fclose(file);
  }
  const auto file = hdf5::File::open(path);
  const auto as_doubles = file.open_dataset("i").read<double>().to_vec();
  const auto as_int64 = file.open_dataset("i").read<std::int64_t>().to_vec();
  for (std::size_t i = 0; i < ints.size(); ++i) {
    ASSERT_EQ(as_doubles[i], ints[i]);
    ASSERT_EQ(as_int64[i], ints[i]);
  }
  const auto filled = file.open_dataset("filled").read<double>().to_vec();
  const auto never = file.open_dataset("never").read<double>().to_vec();
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(filled[i], i < 50 ? static_cast<double>(i) : 2.5) << i;
    ASSERT_EQ(never[i], i < 50 ? static_cast<double>(i) : 0.0) << i;
  }
  // Unsigned values past the signed range read as its largest value, as the library clips them.
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(file.open_dataset("u").read<std::int64_t>().to_vec(), (std::vector<std::int64_t>{1, max, 7, max}));
}

namespace {

// A grid of 20 x 20 x 20 HEX8 cells: 9261 nodes (27783 coordinates), 64000 node numbers.
UMeshBase hexahedra() {
  constexpr std::uint64_t n = 20, m = n + 1;
  std::vector<double> xyz;
  for (std::uint64_t k = 0; k < m; ++k) {
    for (std::uint64_t j = 0; j < m; ++j) {
      for (std::uint64_t i = 0; i < m; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
    }
  }
  std::vector<std::uint64_t> cells;
  const auto at = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k) { return (k * m + j) * m + i; };
  for (std::uint64_t k = 0; k < n; ++k) {
    for (std::uint64_t j = 0; j < n; ++j) {
      for (std::uint64_t i = 0; i < n; ++i) {
        cells.insert(cells.end(), {at(i, j, k), at(i + 1, j, k), at(i + 1, j + 1, k), at(i, j + 1, k), at(i, j, k + 1),
                                   at(i + 1, j, k + 1), at(i + 1, j + 1, k + 1), at(i, j + 1, k + 1)});
      }
    }
  }
  UMeshBase mesh(f64s({m * m * m, 3}, xyz));
  mesh.element_blocks.emplace(ElementType::HEX8, ElementBlockBase::new_regular(ElementType::HEX8, u64s({n * n * n, 8}, cells)));
  return mesh;
}

enum class Damage { LastChunkAlone, InflatesToAThird, HalfWithoutItsFilter };

struct DamagedFile {
  std::string name;
  const char* ext;
  std::string dataset;
  Damage damage;
};

void PrintTo(const DamagedFile& c, std::ostream* os) { *os << c.name; }

std::vector<DamagedFile> damaged_files() {
  const std::string med = "/ENS_MAA/mesh/-0000000000000000001-0000000000000000001";
  const std::vector<std::tuple<const char*, const char*, std::string>> datasets = {
      {"VtkhdfPoints", "vtkhdf", "/VTKHDF/Points"},
      {"VtkhdfConnectivity", "vtkhdf", "/VTKHDF/Connectivity"},
      {"MedCoordinates", "med", med + "/NOE/COO"},
      {"MedConnectivity", "med", med + "/MAI/HE8/NOD"},
      {"CgnsCoordinates", "cgns", "/Base/Zone1/GridCoordinates/CoordinateX/ data"},
      {"CgnsConnectivity", "cgns", "/Base/Zone1/HEX8/ElementConnectivity/ data"}};
  std::vector<DamagedFile> out;
  for (const auto& [name, ext, path] : datasets) {
    out.push_back({std::string(name) + "LastChunkAlone", ext, path, Damage::LastChunkAlone});
    out.push_back({std::string(name) + "InflatingToAThird", ext, path, Damage::InflatesToAThird});
    out.push_back({std::string(name) + "HalfStoredWithoutItsFilter", ext, path, Damage::HalfWithoutItsFilter});
  }
  return out;
}

class DamagedChunks : public ::testing::TestWithParam<DamagedFile> {};

}  // namespace

// A file written by our writers, one of its datasets stored again in damaged chunks: the read of
// the mesh is refused naming the dataset, before anything is read past a chunk or a declared value
// is taken from chunks never stored.
TEST_P(DamagedChunks, RefuseTheReadOfTheMesh) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path(std::string("m.") + c.ext);
  ASSERT_FALSE(velkran::io::write(path, hexahedra()));
  std::string expected;
  {
    auto f = RawFile::open(path);
    auto dims = f.dims(c.dataset);
    const bool gzip = c.damage != Damage::LastChunkAlone;
    auto chunk = dims;
    if (!gzip) --chunk[0];
    const auto values = f.chunks_to_come_again(c.dataset, chunk, gzip ? kGzip : std::function<void(hid_t)>{});
    const std::vector<hsize_t> origin(dims.size(), 0);
    const std::size_t row = values.size() / dims[0];
    const std::string at = dims.size() == 1 ? "[0]" : "[0, 0]";
    const std::string named = "MalformedFile(\"dataset " + c.dataset;
    switch (c.damage) {
      case Damage::LastChunkAlone: {
        auto last = origin;
        last[0] = dims[0] - 1;
        std::string bytes = values.substr(values.size() - row);
        bytes.resize(values.size() - row, '\0');
        f.write_chunk(c.dataset, last, bytes);
        const std::size_t size = 8;  // every dataset here holds numbers of 8 bytes
        expected = named + " declares " + std::to_string(values.size() / size) + " values, but its 1 stored chunk holds " +
                   std::to_string(row / size) + "\")";
        break;
      }
      case Damage::InflatesToAThird:
        f.write_chunk(c.dataset, origin, zlib_stream(values.substr(0, values.size() / 3)));
        expected = named + " holds a chunk at " + at + " that inflates to " + std::to_string(values.size() / 3) +
                   " bytes, not the " + std::to_string(values.size()) + " of a chunk\")";
        break;
      case Damage::HalfWithoutItsFilter:
        f.write_chunk(c.dataset, origin, values.substr(0, values.size() / 2), 1);
        expected = named + " holds a chunk at " + at + " that is stored in " + std::to_string(values.size() / 2) +
                   " bytes, not the " + std::to_string(values.size()) + " of a chunk\")";
        break;
    }
  }
  EXPECT_EQ(error_text(velkran::io::read(path)), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedChunks, ::testing::ValuesIn(damaged_files()), CaseName{});
