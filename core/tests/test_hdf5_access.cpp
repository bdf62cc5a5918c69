#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "hdf5_fixtures.h"
#include "io/hdf5/hdf_utils.h"
#include "io/hdf5/inflation_budget.h"
#include "io/hdf5/library.h"
#include "io/hdf5/memory_files.h"
#include "io/hdf5/new_file.h"
#include "io/hdf5/objects.h"
#include "io/hdf5/sliced_write.h"
#include "io/mesh_io.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
namespace hdf5 = velkran::io::hdf5;

namespace {

// A file whose root group "g" carries attributes and datasets made by `build`.
template <class F>
std::string raw_file(const TempDir& dir, F&& build) {
  const auto path = dir.path("raw.h5");
  auto f = RawFile::create(path);
  f.group("/g");
  build(f);
  return path;
}

struct AttrCase {
  const char* label;
  void (*make)(RawFile&);
  const char* expected;  // the text read, or the printed error
};

void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.label; }

class ReadGroupAttr : public ::testing::TestWithParam<AttrCase> {};

}  // namespace

TEST_P(ReadGroupAttr, AcceptsTheFourStringKindsOnly) {
  TempDir dir;
  const auto path = raw_file(dir, GetParam().make);
  const auto file = hdf5::File::open(path);
  const auto g = file.open_group("g");
  std::string got;
  const auto failure = failure_text([&] { got = hdf5::read_group_attr(g, "Type"); });
  EXPECT_EQ(failure == "<no failure>" ? got : failure, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadGroupAttr,
    ::testing::Values(
        AttrCase{"FixedAscii16", [](RawFile& f) { f.string_attr("/g", "Type", "UnstructuredGrid", 16); }, "UnstructuredGrid"},
        AttrCase{"VarLenUtf8",
                 [](RawFile& f) { f.string_attr("/g", "Type", "UnstructuredGrid", H5T_VARIABLE, H5T_CSET_UTF8); },
                 "UnstructuredGrid"},
        AttrCase{"VarLenAscii", [](RawFile& f) { f.string_attr("/g", "Type", " keep blanks ", H5T_VARIABLE); },
                 " keep blanks "},
        AttrCase{"FixedUtf8", [](RawFile& f) { f.string_attr("/g", "Type", "\xC3\xA9t\xC3\xA9", 8, H5T_CSET_UTF8); },
                 "\xC3\xA9t\xC3\xA9"},
        AttrCase{"FixedPaddedWithNul", [](RawFile& f) { f.string_attr("/g", "Type", "I4", 3); }, "I4"},
        AttrCase{"FixedLongerThan64", [](RawFile& f) { f.string_attr("/g", "Type", std::string(100, 'a'), 100); },
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        AttrCase{"Int32", [](RawFile& f) { f.int_attr("/g", "Type", 3, H5T_STD_I32LE); },
                 R"x(MalformedFile("Unexpected string type: Integer(U4)"))x"},
        AttrCase{"Int64", [](RawFile& f) { f.int_attr("/g", "Type", 3); },
                 R"x(MalformedFile("Unexpected string type: Integer(U8)"))x"},
        AttrCase{"UInt8", [](RawFile& f) { f.int_attr("/g", "Type", 3, H5T_STD_U8LE); },
                 R"x(MalformedFile("Unexpected string type: Unsigned(U1)"))x"},
        AttrCase{"Float64", [](RawFile& f) { f.float_attr("/g", "Type", 1.5); },
                 R"x(MalformedFile("Unexpected string type: Float(U8)"))x"},
        AttrCase{"NotScalar", [](RawFile& f) { f.string_attr("/g", "Type", "ab", 2, H5T_CSET_ASCII, {2}); },
                 "Hdf(ndim mismatch: expected scalar, got 1)"}));

TEST(ReadGroupAttrMissing, IsALibraryFailure) {
  TempDir dir;
  const auto path = raw_file(dir, [](RawFile&) {});
  const auto file = hdf5::File::open(path);
  const auto text = failure_text([&] { hdf5::read_group_attr(file.open_group("g"), "Type"); });
  EXPECT_TRUE(text.starts_with("Hdf(H5Aopen")) << text;
}

TEST(ReadIndexArray, ReadsByTheTypeAttribute) {
  TempDir dir;
  const auto path = raw_file(dir, [](RawFile& f) {
    f.group("/i4");
    f.dataset<std::int32_t>("/i4/ data", {2, 3}, {2}, H5T_STD_I32LE);
    f.string_attr("/i4", "type", "I4", 3);
    f.group("/i8");
    f.dataset<std::int64_t>("/i8/ data", {1, 2, 3, 4, 5, -6}, {2, 3}, H5T_STD_I64LE);
    f.string_attr("/i8", "type", "I8", 3);
    f.group("/r8");
    f.dataset<std::int32_t>("/r8/ data", {2, 3}, {2}, H5T_STD_I32LE);
    f.string_attr("/r8", "type", "R8", 3);
    f.group("/empty");
    f.dataset<std::int64_t>("/empty/ data", {}, {0}, H5T_STD_I64LE);
    f.string_attr("/empty", "type", "I8", 3);
  });
  const auto file = hdf5::File::open(path);
  EXPECT_EQ(hdf5::read_index_array(file.open_group("i4")), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(hdf5::read_index_array(file.open_group("i8")), (std::vector<std::int64_t>{1, 2, 3, 4, 5, -6}));
  EXPECT_TRUE(hdf5::read_index_array(file.open_group("empty")).empty());
  EXPECT_EQ(failure_text([&] { hdf5::read_index_array(file.open_group("r8")); }),
            R"(MalformedFile("Unexpected index array type: R8"))");
}

TEST(ReadStringData, StopsAtTheFirstZeroAndTrimsWhiteSpace) {
  TempDir dir;
  const std::string text = " Unstructured";
  std::vector<std::int8_t> bytes(text.begin(), text.end());
  for (char c : std::string("\0abc", 4)) bytes.push_back(c);
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.group("/s");
    f.dataset<std::int8_t>("/s/ data", bytes, {bytes.size()}, H5T_STD_I8LE);
    f.group("/latin");
    f.dataset<std::int8_t>("/latin/ data", {'\t', 'a', -23, ' ', -96}, {5}, H5T_STD_I8LE);
    f.group("/two");
    f.dataset<std::int8_t>("/two/ data", {'a', 'b'}, {1, 2}, H5T_STD_I8LE);
  });
  const auto file = hdf5::File::open(path);
  EXPECT_EQ(hdf5::read_string_data(file.open_group("s")), "Unstructured");
  // Byte 0xE9 is the character U+00E9; U+00A0 counts as white space.
  EXPECT_EQ(hdf5::read_string_data(file.open_group("latin")), "a\xC3\xA9");
  EXPECT_EQ(failure_text([&] { hdf5::read_string_data(file.open_group("two")); }), "Hdf(ndim mismatch: expected 1, got 2)");
}

TEST(Hdf5Files, OpeningFailuresAreLibraryErrors) {
  TempDir dir;
  EXPECT_TRUE(failure_text([&] { hdf5::File::open(dir.path("missing.h5")); }).starts_with("Hdf(H5Fopen(): "));
  write_file(dir.path("text.h5"), "not an HDF5 file");
  EXPECT_TRUE(failure_text([&] { hdf5::File::open(dir.path("text.h5")); }).starts_with("Hdf(H5Fopen(): "));
  const auto missing_dir = hdf5::write_new_file(dir.path("no/such/dir.h5"), [](hdf5::File&) {});
  ASSERT_TRUE(missing_dir);
  EXPECT_EQ(debug_string(*missing_dir), "Hdf(No such file or directory (os error 2))");
  const std::string nul("a\0b.h5", 6);
  EXPECT_EQ(debug_string(*hdf5::write_new_file(nul, [](hdf5::File&) {})), R"(Hdf(null byte in string: "a\0b.h5"))");
  EXPECT_EQ(failure_text([&] { hdf5::File::open(nul); }), R"(Hdf(null byte in string: "a\0b.h5"))");
}

// A path the library cannot read as a file fails to open with the library's failure, its reason
// (with the system's error where the system refused) at the end, on one line.
struct UnreadablePath {
  const char* name;
  // Makes what stands at `path`; returns a descriptor to hold open during the read, or -1.
  int (*make)(const std::string& path);
  const char* reason;  // what follows "H5Fopen(): unable to open file: ", {} standing for the path
};

void PrintTo(const UnreadablePath& c, std::ostream* os) { *os << c.name; }

class OpeningUnreadablePaths : public ::testing::TestWithParam<UnreadablePath> {};

TEST_P(OpeningUnreadablePaths, FailWithTheLibrarysReason) {
  TempDir dir;
  const auto path = dir.path("d/x.h5");
  std::filesystem::create_directory(dir.path("d"));
  const int held = GetParam().make(path);
  const auto text = failure_text([&] { hdf5::File::open(path); });
  if (held >= 0) ::close(held);
  const auto expected = "Hdf(H5Fopen(): unable to open file: " + fmt::format(fmt::runtime(GetParam().reason), path);
  EXPECT_TRUE(text.starts_with(expected)) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpeningUnreadablePaths,
    ::testing::Values(
        UnreadablePath{"missing", [](const std::string&) { return -1; },
                       "unable to open file: name = '{}', errno = 2, error message = 'No such file or directory')"},
        UnreadablePath{"below a file",
                       [](const std::string& path) {
                         std::filesystem::remove(std::filesystem::path(path).parent_path());
                         write_file(std::filesystem::path(path).parent_path(), "");
                         return -1;
                       },
                       "unable to open file: name = '{}', errno = 20, error message = 'Not a directory')"},
        UnreadablePath{"a directory",
                       [](const std::string& path) {
                         std::filesystem::create_directory(path);
                         return -1;
                       },
                       "file read failed: name = '{}', errno = 21, error message = 'Is a directory', offset = 0, "},
        // Held open for writing as well (which never waits on Linux), so that opening it to read
        // does not wait for a writer.
        UnreadablePath{"a FIFO with a writer",
                       [](const std::string& path) {
                         if (::mkfifo(path.c_str(), 0600) != 0) return -1;
                         return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                       },
                       "file read failed: name = '{}', errno = 29, error message = 'Illegal seek', offset = 0, "},
        UnreadablePath{"an empty file",
                       [](const std::string& path) {
                         write_file(path, "");
                         return -1;
                       },
                       "file signature not found)"},
        UnreadablePath{"a file cut short",
                       [](const std::string& path) {
                         hdf5::write_new_file(path, [](hdf5::File& f) {
                           f.write_dataset<double>("v", std::vector<double>(1000, 1.0));
                         });
                         write_file(path, read_file(path).substr(0, 4000));
                         return -1;
                       },
                       "truncated file: eof = 4000, "}),
    CaseName{});

TEST(Hdf5Files, AnOpenFileIsReadAsItWasWhateverItsPathLeadsToLater) {
  TempDir dir;
  const auto target = dir.path("t.h5"), link = dir.path("link.h5"), next = dir.path("next.h5");
  ASSERT_FALSE(hdf5::write_new_file(target, [](hdf5::File& f) { f.write_dataset<double>("v", std::vector<double>{1, 2}); }));
  ASSERT_FALSE(hdf5::write_new_file(next, [](hdf5::File& f) { f.write_dataset<double>("v", std::vector<double>{3, 4, 5}); }));
  std::filesystem::create_symlink(target, link);
  const auto file = hdf5::File::open(link);
  // Replaced behind the link, as a writer replaces it.
  std::filesystem::rename(next, target);
  EXPECT_EQ(file.open_dataset("v").read<double>().to_vec(), (std::vector<double>{1, 2}));
  EXPECT_EQ(hdf5::File::open(link).open_dataset("v").read<double>().to_vec(), (std::vector<double>{3, 4, 5}));
}

TEST(Hdf5Files, FixedStringAttributesCheckWidthAndAscii) {
  auto file = hdf5::File::create();
  EXPECT_EQ(failure_text([&] { file.write_fixed_string_attr("A", "abc", 2); }),
            "Hdf(string error: insufficient capacity for fixed sized string)");
  EXPECT_EQ(failure_text([&] { file.write_fixed_string_attr("B", "ab\xC3\xA9", 8); }),
            "Hdf(string error: the byte at index 2 is not ASCII)");
  file.write_fixed_string_attr("D", "ab", 4);
  EXPECT_EQ(hdf5::read_group_attr(file, "D"), "ab");
}

TEST(Hdf5Files, DatasetsDeclaringMoreThanTheFileHoldsAreNotRead) {
  TempDir dir;
  const auto path = raw_file(dir, [](RawFile& f) {
    f.unwritten_dataset("/huge", hsize_t{1} << 40, H5T_STD_I64LE);
    f.unwritten_dataset("/small", 10, H5T_STD_I64LE);
  });
  const auto file = hdf5::File::open(path);
  const auto text = failure_text([&] { file.open_dataset("huge").read<std::int64_t>(); });
  EXPECT_TRUE(text.starts_with(R"(MalformedFile("dataset /huge declares 1099511627776 values of 8 bytes)")) << text;
  // A dataset never written but small enough reads as its fill values.
  EXPECT_EQ(file.open_dataset("small").read<std::int64_t>().to_vec(), std::vector<std::int64_t>(10, 0));
}

namespace {

// Datasets of 200 chunks of 1024 floats (8 KiB), or as many floats contiguous, of which the
// first `written` are stored.
constexpr hsize_t kChunk = 1024, kDeclared = 200 * kChunk;

struct UnstoredCase {
  const char* label;
  hsize_t chunk;  // 0: contiguous
  hsize_t written;
  std::function<void(hid_t)> settings;
  const char* refusal;  // of every read of all the values; nullptr: they read
};

void PrintTo(const UnstoredCase& c, std::ostream* os) { *os << c.label; }

class ValuesNeverStored : public ::testing::TestWithParam<UnstoredCase> {};

}  // namespace

// The library reads values never stored as the fill value, at no cost to the file: a dataset
// holds no more than its stored chunks (or its allocated storage) give, but for 64 KiB. Counting
// and planning its values refuse it as a read does, before any value is read.
TEST_P(ValuesNeverStored, AreRefusedBeyondASmallAllowance) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.partly_written_dataset("/g/v", kDeclared, c.chunk, c.written, c.settings);
    // Bytes enough for the file to hold what the dataset declares.
    f.dataset<std::uint8_t>("/g/padding", std::vector<std::uint8_t>(2 << 20, 7), {2 << 20}, H5T_STD_U8LE);
  });
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/v");
  if (!c.refusal) {
    auto values = d.read<double>().to_vec();
    ASSERT_EQ(values.size(), kDeclared);
    for (std::size_t i = 0; i < kDeclared; ++i) ASSERT_EQ(values[i], i < c.written ? static_cast<double>(i) : 0.0) << i;
    return;
  }
  std::vector<double> all(kDeclared);
  for (const auto& text : {failure_text([&] { d.count<double>(); }), failure_text([&] { d.plan_read(); }),
                           failure_text([&] { d.read<double>(); }), failure_text([&] { d.read_into<double>(all); })}) {
    EXPECT_EQ(text, c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ValuesNeverStored,
    ::testing::Values(
        UnstoredCase{"OneChunkOfMany", kChunk, kChunk, {},
                     R"(MalformedFile("dataset /g/v declares 204800 values, but its 1 stored chunk holds at most 1024"))"},
        UnstoredCase{"OneCompressedChunkOfMany", kChunk, 10, [](hid_t dcpl) { H5Pset_deflate(dcpl, 1); },
                     R"(MalformedFile("dataset /g/v declares 204800 values, but its 1 stored chunk holds at most 1024"))"},
        UnstoredCase{"AllButNineChunks", kChunk, 191 * kChunk, {},
                     R"(MalformedFile("dataset /g/v declares 204800 values, but its 191 stored chunks hold at most )"
                     R"(195584"))"},
        UnstoredCase{"AllButEightChunks", kChunk, 192 * kChunk, {}, nullptr},
        UnstoredCase{"AllButPartOfTheLastChunk", kChunk, kDeclared - 10, {}, nullptr},
        UnstoredCase{"ContiguousNeverAllocated", 0, 0, {},
                     R"(MalformedFile("dataset /g/v declares 204800 values, but its storage holds 0"))"},
        UnstoredCase{"ContiguousWritten", 0, kDeclared, {}, nullptr},
        // Chunks allocated when the dataset is made hold its fill values in the file.
        UnstoredCase{"ChunksAllocatedEarly", kChunk, 0, [](hid_t dcpl) { H5Pset_alloc_time(dcpl, H5D_ALLOC_TIME_EARLY); },
                     nullptr}),
    CaseName{});

// Rows of three values in chunks that reach past them: a stored chunk holds only the values that
// lie inside the dataset, however wide it is (the library never reads the rest of it), so rows
// never written count as unstored whatever the chunks' width.
struct WideChunkCase {
  const char* label;
  std::vector<hsize_t> chunk;
  hsize_t written_rows;  // of 4000
  const char* refusal;   // nullptr: the values read
};

void PrintTo(const WideChunkCase& c, std::ostream* os) { *os << c.label; }

class ChunksPastTheColumns : public ::testing::TestWithParam<WideChunkCase> {};

TEST_P(ChunksPastTheColumns, HoldOnlyTheValuesInsideTheDataset) {
  const auto& c = GetParam();
  constexpr hsize_t kRows = 4000;
  TempDir dir;
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.partly_written_dataset("/g/v", {kRows, 3}, c.chunk, c.written_rows, {}, true);
    f.dataset<std::uint8_t>("/g/padding", std::vector<std::uint8_t>(2 << 20, 7), {2 << 20}, H5T_STD_U8LE);
  });
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/v");
  if (!c.refusal) {
    const auto values = d.read<double>().to_vec();
    ASSERT_EQ(values.size(), 3 * kRows);
    EXPECT_EQ(values[3 * c.written_rows - 1], static_cast<double>(3 * c.written_rows - 1));
    EXPECT_EQ(values[3 * c.written_rows], 0.0);
    return;
  }
  EXPECT_EQ(failure_text([&] { d.count<double>(); }), c.refusal);
  EXPECT_EQ(failure_text([&] { d.read<double>(); }), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, ChunksPastTheColumns,
    ::testing::Values(
        WideChunkCase{"RowChunksOfFortyEight", {1, 48}, 500,
                      R"(MalformedFile("dataset /g/v declares 12000 values, but its 500 stored chunks hold at most 1500"))"},
        WideChunkCase{"RowChunksOfThree", {1, 3}, 500,
                      R"(MalformedFile("dataset /g/v declares 12000 values, but its 500 stored chunks hold at most 1500"))"},
        WideChunkCase{"SquareChunksPastTheColumns", {64, 64}, 512,
                      R"(MalformedFile("dataset /g/v declares 12000 values, but its 8 stored chunks hold at most 1536"))"},
        // 2600 rows never written: 62400 bytes, within the allowance.
        WideChunkCase{"AllButTheAllowance", {1, 48}, 1400, nullptr}),
    CaseName{});

// Only the values a read takes must be stored: the first values of a dataset whose other chunks
// were never written read, as long as they lie in the stored chunks or the allowance.
TEST(ValuesNeverStored, OnlyThoseAReadTakesCount) {
  TempDir dir;
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.partly_written_dataset("/g/v", kDeclared, kChunk, kChunk);
    f.dataset<std::uint8_t>("/g/padding", std::vector<std::uint8_t>(2 << 20, 7), {2 << 20}, H5T_STD_U8LE);
  });
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/v");
  EXPECT_EQ(d.read_first<double>(3).to_vec(), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(d.read_first<double>(9 * kChunk).size(), 9 * kChunk);
  EXPECT_EQ(failure_text([&] { d.plan_read(9 * kChunk); }), "<no failure>");
  const char* refusal =
      R"(MalformedFile("dataset /g/v declares 204800 values, but its 1 stored chunk holds at most 1024 of the )"
      R"(9217 read"))";
  EXPECT_EQ(failure_text([&] { d.read_first<double>(9 * kChunk + 1); }), refusal);
  EXPECT_EQ(failure_text([&] { d.plan_read(9 * kChunk + 1); }), refusal);
}

TEST(Hdf5Files, NothingIsReadFromOtherFiles) {
  TempDir dir;
  {
    auto other = RawFile::create(dir.path("other.h5"));
    other.group("/secret");
    other.dataset<double>("/secret/values", {1, 2}, {2}, H5T_IEEE_F64LE);
  }
  write_file(dir.path("secret.bin"), std::string(16, 'x'));
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.external_link("/g/link", dir.path("other.h5"), "/secret");
    f.external_link("/g/values", dir.path("other.h5"), "/secret/values");
    f.external_dataset("/g/outside", dir.path("secret.bin"), 2);
  });
  const auto file = hdf5::File::open(path);
  const auto g = file.open_group("g");
  EXPECT_FALSE(g.try_open_group("link"));
  EXPECT_FALSE(g.try_open_dataset("values"));
  EXPECT_EQ(g.member_names(), (std::vector<std::string>{"link", "outside", "values"}));
  const auto outside = g.open_dataset("outside");
  for (const auto& text : {failure_text([&] { outside.read<double>(); }), failure_text([&] {
         std::vector<double> two(2);
         outside.read_range<double>(0, two);
       })}) {
    EXPECT_EQ(text, R"(MalformedFile("dataset /g/outside keeps its values outside the file"))");
  }
}

TEST(Hdf5Files, ReadConvertsStoredTypesAndFlattensArrayValues) {
  TempDir dir;
  const auto path = raw_file(dir, [](RawFile& f) {
    f.dataset<std::int32_t>("/g/i32", {-1, 7}, {2}, H5T_STD_I32BE);
    f.dataset<std::int64_t>("/g/two", {1, 2, 3, 4, 5, 6}, {3, 2}, H5T_STD_I64LE);
  });
  RawFile::open(path).byte_array_dataset("/g/arrays", {'a', 'b', 0, 'c', 0, 0}, 2, 3);
  const auto file = hdf5::File::open(path);
  const auto g = file.open_group("g");
  EXPECT_EQ(g.open_dataset("i32").read_1d<double>().to_vec(), (std::vector<double>{-1, 7}));
  EXPECT_EQ(g.open_dataset("two").dims(), (std::vector<std::size_t>{3, 2}));
  EXPECT_EQ(failure_text([&] { g.open_dataset("two").read_1d<double>(); }), "Hdf(ndim mismatch: expected 1, got 2)");
  const auto arrays = g.open_dataset("arrays");
  EXPECT_EQ(arrays.dims(), (std::vector<std::size_t>{2}));
  EXPECT_EQ(arrays.element_dims(), (std::vector<std::size_t>{3}));
  EXPECT_EQ(arrays.read<std::int8_t>().to_vec(), (std::vector<std::int8_t>{'a', 'b', 0, 'c', 0, 0}));
}

namespace {

// A filter of the range kept for testing, registered only while a file is written with it, so
// that the file is then read by a library that lacks it.
constexpr H5Z_filter_t kTestFilter = 300;

struct FilterCase {
  const char* label;
  const char* filter;  // its name, as registered and so stored in the pipeline; none when null
  bool optional;
  bool shrinks;  // a filter that does not shrink a chunk fails, and an optional one is left out
  std::string refusal;  // empty: the values read
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

// The filter keeps the bytes as they are, or fails, as a compressor fails on what it cannot shrink.
std::size_t keep_bytes(unsigned, std::size_t, const unsigned[], std::size_t nbytes, std::size_t*, void**) {
  return nbytes;
}
std::size_t fail_to_shrink(unsigned, std::size_t, const unsigned[], std::size_t, std::size_t*, void**) { return 0; }

class FiltersTheLibraryLacks : public ::testing::TestWithParam<FilterCase> {};

}  // namespace

TEST_P(FiltersTheLibraryLacks, AreNamedWhenAReadNeedsThem) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path("filtered.h5");
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  {
    const H5Z_class2_t filter = {H5Z_CLASS_T_VERS, kTestFilter, 1, 1, c.filter, nullptr, nullptr,
                                 c.shrinks ? keep_bytes : fail_to_shrink};
    ASSERT_GE(H5Zregister(&filter), 0);
    auto f = RawFile::create(path);
    f.group("/g");
    f.chunked_dataset("/g/d", values, 4, [&](hid_t dcpl) {
      H5Pset_filter(dcpl, kTestFilter, c.optional ? H5Z_FLAG_OPTIONAL : H5Z_FLAG_MANDATORY, 0, nullptr);
    });
  }
  ASSERT_GE(H5Zunregister(kTestFilter), 0);
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/d");
  std::vector<double> part(3);
  const auto whole = failure_text([&] { EXPECT_EQ(d.read_1d<double>().to_vec(), values); });
  const auto range = failure_text([&] {
    d.read_range<double>(5, part);
    EXPECT_EQ(part, (std::vector<double>{6, 7, 8}));
  });
  const auto expected = c.refusal.empty() ? "<no failure>" : c.refusal;
  EXPECT_EQ(whole, expected);
  EXPECT_EQ(range, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pipelines, FiltersTheLibraryLacks,
    ::testing::Values(
        FilterCase{"Required", "lzf-like", false, true,
                   "Hdf(dataset /g/d is stored through the filter lzf-like (300), which the HDF5 library in use does "
                   "not provide)"},
        FilterCase{"RequiredWithoutName", nullptr, false, true,
                   "Hdf(dataset /g/d is stored through the filter 300, which the HDF5 library in use does not provide)"},
        // An optional filter that shrank the chunks is needed to read them back...
        FilterCase{"OptionalAndApplied", "lzf-like", true, true,
                   "Hdf(dataset /g/d is stored through the filter lzf-like (300), which the HDF5 library in use does "
                   "not provide)"},
        // ... but not when every chunk was stored without it.
        FilterCase{"OptionalAndLeftOut", "lzf-like", true, false, ""}),
    CaseName{});

// Optional parts of a file are absent or read: a member that is missing, of another kind or
// leads to nothing in the file is not there; one that is there but cannot be read fails the read.
TEST(Hdf5Files, OptionalMembersAreAbsentOrRead) {
  TempDir dir;
  std::vector<double> values(1000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i % 7);
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.group("/g/sub");
    f.dataset<double>("/g/d", {1, 2}, {2}, H5T_IEEE_F64LE);
    f.soft_link("/g/alias", "/g/sub");
    f.soft_link("/g/nowhere", "/missing");
    f.chunked_dataset("/g/z", values, 1000, [](hid_t dcpl) { H5Pset_deflate(dcpl, 6); });
  });
  // Four bytes in the middle of the one compressed chunk overwritten.
  {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(file, "/g/z", H5P_DEFAULT);
    const hid_t space = H5Dget_space(d);
    haddr_t at = 0;
    hsize_t size = 0;
    ASSERT_GE(H5Dget_chunk_info(d, space, 0, nullptr, nullptr, &at, &size), 0);
    H5Sclose(space);
    H5Dclose(d);
    H5Fclose(file);
    auto bytes = read_file(path);
    ASSERT_GT(size, 8u);
    bytes.replace(at + size / 2, 4, "\xff\xff\xff\xff");
    write_file(path, bytes);
  }
  const auto file = hdf5::File::open(path);
  const auto g = file.open_group("g");
  EXPECT_FALSE(g.try_open_group("missing"));
  EXPECT_FALSE(g.try_open_dataset("missing"));
  EXPECT_FALSE(g.try_open_group("d"));
  EXPECT_FALSE(g.try_open_dataset("sub"));
  EXPECT_FALSE(g.try_open_group("nowhere"));
  EXPECT_TRUE(g.try_open_group("alias"));
  ASSERT_TRUE(g.try_open_dataset("z"));
  const auto text = failure_text([&] { g.try_open_dataset("z")->read<double>(); });
  EXPECT_TRUE(text.starts_with(R"(MalformedFile("dataset /g/z holds chunks that its filters cannot decode (the chunk at [0]: )"))
      << text;
}

namespace {

struct ChunkingCase {
  const char* label;
  std::vector<hsize_t> dims, chunk;  // no chunk: contiguous
};

void PrintTo(const ChunkingCase& c, std::ostream* os) { *os << c.label; }

class ReadsOfManyChunks : public ::testing::TestWithParam<ChunkingCase> {};

}  // namespace

// A read spans a bounded number of chunks per library call, so a dataset of many small chunks is
// read in tiles of whole chunks: whole reads, ranges and leading values come back in row-major
// order whatever the tiles, and whatever rows the ranges start or end in.
TEST_P(ReadsOfManyChunks, GiveTheValuesInRowMajorOrder) {
  const auto& c = GetParam();
  std::size_t n = 1;
  for (auto d : c.dims) n *= d;
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i);
  TempDir dir;
  const auto path = raw_file(dir, [&](RawFile& f) {
    if (c.chunk.empty()) {
      f.dataset<double>("/g/v", values, c.dims, H5T_IEEE_F64LE);
    } else {
      f.chunked_dataset("/g/v", values, c.dims, c.chunk);
    }
  });
  const auto file = hdf5::File::open(path);
  const auto d = file.open_dataset("g/v");
  EXPECT_EQ(d.read<double>().to_vec(), values);
  std::vector<double> all(n);
  d.read_into<double>(all);
  EXPECT_EQ(all, values);
  const std::size_t row = n / c.dims[0];
  for (const auto& [first, count] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, n}, {1, n - 2}, {n / 3, n / 3 + 1}, {n - 1, 1}, {5, 3}, {row - 1, row + 2}, {row, row}}) {
    std::vector<double> part(count);
    d.read_range<double>(first, part);
    EXPECT_EQ(part, std::vector<double>(values.begin() + first, values.begin() + first + count)) << first << "+" << count;
  }
  EXPECT_EQ(d.read_first<double>(3).to_vec(), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(d.read_first<double>(n + 5).to_vec(), values);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadsOfManyChunks,
    ::testing::Values(ChunkingCase{"Contiguous", {40, 3}, {}}, ChunkingCase{"ChunksOfOneValue", {3000}, {1}},
                      ChunkingCase{"RowsInChunksOfOneValue", {700, 3}, {1, 1}},
                      ChunkingCase{"RowsOfMoreChunksThanACall", {3, 2500}, {1, 1}},
                      ChunkingCase{"ChunksAcrossRowsAndPastTheEnd", {400, 60}, {3, 7}},
                      ChunkingCase{"ThreeDimensions", {40, 30, 7}, {1, 2, 3}}),
    CaseName{});

// A file's reads may inflate 16 times the values of the whole read, known before its first chunk
// is inflated when its reader plans them, or of the values read so far when they are more.
TEST(InflationBudget, HoldsTheValuesOfTheWholeReadFromItsFirstChunk) {
  constexpr std::uint64_t kMiB = 1 << 20;
  hdf5::InflationBudget unplanned, planned;
  planned.plan(32 * kMiB);
  // 300 chunks of 1 MiB for 1 MiB of values, the first read: past 256 MiB unless planned for.
  EXPECT_EQ(failure_text([&] { unplanned.charge("/a", 300, kMiB, kMiB); }),
            R"(MalformedFile("dataset /a is stored in 300 chunks of 1048576 bytes, 314572800 bytes to read for its )"
            R"(1048576 bytes of values: the read of the file would inflate 314572800 bytes for 1048576 bytes of values, )"
            R"(more than 268435456"))");
  EXPECT_EQ(failure_text([&] { planned.charge("/a", 300, kMiB, kMiB); }), "<no failure>");
  EXPECT_EQ(failure_text([&] { planned.charge("/b", 300, kMiB, kMiB); }),
            R"(MalformedFile("dataset /b is stored in 300 chunks of 1048576 bytes, 314572800 bytes to read for its )"
            R"(1048576 bytes of values: the read of the file would inflate 629145600 bytes for 33554432 bytes of values, )"
            R"(more than 536870912"))");
  // Reads past the plan count as they come.
  hdf5::InflationBudget outgrown;
  outgrown.plan(kMiB);
  EXPECT_EQ(failure_text([&] { outgrown.charge("/c", 1, kMiB, 20 * kMiB); }), "<no failure>");
  EXPECT_EQ(failure_text([&] { outgrown.charge("/d", 300, kMiB, kMiB); }), "<no failure>");
}

// 64-bit integers of the other sign are read without the library's conversion; the values must
// be those the library's conversion gives.
TEST(Hdf5Files, IntegersOfTheOtherSignReadAsTheLibraryConvertsThem) {
  TempDir dir;
  const std::vector<std::int64_t> signed_values = {-5, 0, 7, std::numeric_limits<std::int64_t>::min()};
  const std::vector<std::int64_t> unsigned_bits = {1, -1, std::numeric_limits<std::int64_t>::max(), -9};
  const auto path = raw_file(dir, [&](RawFile& f) {
    f.dataset<std::int64_t>("/s", signed_values, {4}, H5T_STD_I64LE);
    f.dataset<std::int64_t>("/u", unsigned_bits, {4}, H5T_STD_U64LE);
  });
  std::vector<std::uint64_t> library_u(4);
  std::vector<std::int64_t> library_s(4);
  {
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t s = H5Dopen2(f, "/s", H5P_DEFAULT), u = H5Dopen2(f, "/u", H5P_DEFAULT);
    H5Dread(s, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, library_u.data());
    H5Dread(u, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, library_s.data());
    H5Dclose(s);
    H5Dclose(u);
    H5Fclose(f);
  }
  const auto file = hdf5::File::open(path);
  EXPECT_EQ(file.open_dataset("s").read_1d<std::uint64_t>().to_vec(), library_u);
  EXPECT_EQ(file.open_dataset("u").read_1d<std::int64_t>().to_vec(), library_s);
  std::vector<std::int64_t> part(2);
  file.open_dataset("u").read_range<std::int64_t>(1, part);
  EXPECT_EQ(part, (std::vector<std::int64_t>{library_s[1], library_s[2]}));
  EXPECT_EQ(failure_text([&] { file.open_dataset("u").read_range<std::int64_t>(3, part); }), "Hdf(range outside the dataset /u)");
}

TEST(Hdf5Files, MemoryFilesStandInForTheDisk) {
  TempDir dir;
  const auto path = dir.path("m.h5");
  {
    hdf5::MemoryFiles files;
    EXPECT_FALSE(hdf5::write_new_file(path, [](hdf5::File& f) { f.write_dataset<double>("v", std::vector<double>{1, 2}); }));
    EXPECT_EQ(hdf5::File::open(path).open_dataset("v").read<double>().to_vec(), (std::vector<double>{1, 2}));
    EXPECT_EQ(failure_text([&] { hdf5::File::open(dir.path("other.h5")); }), R"(Hdf(no memory file ")" + dir.path("other.h5") + R"("))");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(failure_text([&] { hdf5::File::open(path); }).starts_with("Hdf(H5Fopen(): "));
}

namespace {

// A file's content made through the library's own calls, so the same steps can fill a file of
// any driver: values beyond the library's sieve buffer and values written a few at a time (which
// the library reads back around each write), attributes and groups, and last a dataset allocated
// but never written, so the file ends in space the library extends it to on closing. Datasets
// carry no times, so files made at different moments compare.
void fill_raw(hid_t root) {
  const hid_t timeless = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_obj_track_times(timeless, false);
  const hid_t g = H5Gcreate2(root, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  std::vector<double> big(std::size_t{1} << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i) / 3;
  hsize_t n = big.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t d = H5Dcreate2(g, "big", H5T_IEEE_F64LE, space, H5P_DEFAULT, timeless, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, big.data());
  H5Dclose(d);
  H5Sclose(space);

  n = 1000;
  space = H5Screate_simple(1, &n, nullptr);
  d = H5Dcreate2(root, "sevens", H5T_STD_I32LE, space, H5P_DEFAULT, timeless, H5P_DEFAULT);
  for (hsize_t first = 0; first < n; first += 7) {
    const hsize_t count = std::min<hsize_t>(7, n - first);
    const std::int32_t seven[7] = {1, 2, 3, 4, 5, 6, static_cast<std::int32_t>(first)};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &first, nullptr, &count, nullptr);
    const hid_t memory = H5Screate_simple(1, &count, nullptr);
    H5Dwrite(d, H5T_NATIVE_INT32, memory, space, H5P_DEFAULT, seven);
    H5Sclose(memory);
  }
  H5Dclose(d);
  H5Sclose(space);

  for (int k = 0; k < 20; ++k) {
    const hid_t sub = H5Gcreate2(g, fmt::format("sub{}", k).c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(sub, "k", H5T_STD_I64LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const std::int64_t value = k;
    H5Awrite(a, H5T_NATIVE_INT64, &value);
    H5Aclose(a);
    H5Sclose(scalar);
    H5Gclose(sub);
  }
  H5Gclose(g);

  n = 5000;
  space = H5Screate_simple(1, &n, nullptr);
  H5Pset_alloc_time(timeless, H5D_ALLOC_TIME_EARLY);
  H5Pset_fill_time(timeless, H5D_FILL_TIME_NEVER);
  H5Dclose(H5Dcreate2(root, "unwritten", H5T_IEEE_F64LE, space, H5P_DEFAULT, timeless, H5P_DEFAULT));
  H5Sclose(space);
  H5Pclose(timeless);
}

}  // namespace

TEST(Hdf5Files, ANewFileHoldsTheBytesOfTheLibrarysOwnDrivers) {
  TempDir dir;
  const hid_t plain = H5Fcreate(dir.path("posix.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  fill_raw(plain);
  ASSERT_GE(H5Fclose(plain), 0);
  const auto expected = read_file(dir.path("posix.h5"));

  std::optional<hdf5::Dataset> outliving;
  ASSERT_FALSE(hdf5::write_new_file(dir.path("ours.h5"), [&](hdf5::File& f) {
    fill_raw(f.id());
    outliving = f.open_dataset("sevens");
  }));
  // The file was complete when it was put in place: everything of it closed with it.
  EXPECT_TRUE(read_file(dir.path("ours.h5")) == expected);
  outliving.reset();

  auto in_memory = hdf5::File::create();
  fill_raw(in_memory.id());
  EXPECT_TRUE(in_memory.image() == expected);
}

namespace {

// Runs `body` (which returns what went wrong, or nothing) with a temporary directory and the
// file-size limit at hand, then leaves the process the way a program ends: through the library's
// shutdown at exit, which is where a file the library failed to close would bring it down. Meant
// for the statement of EXPECT_EXIT, so the process is one of its own.
template <class F>
[[noreturn]] void run_then_exit(F&& body) {
  std::signal(SIGXFSZ, SIG_IGN);
  std::string problems;
  {
    TempDir dir;
    const std::function<void(rlim_t)> limit = [](rlim_t bytes) {
      const rlimit r{bytes, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &r);
    };
    problems = body(dir, limit);
  }
  std::fputs(problems.c_str(), stderr);
  std::exit(problems.empty() ? 0 : 1);
}

std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct DiskFailure {
  const char* label;
  std::size_t values;     // in the file's dataset
  double limit_fraction;  // of the file's size
  bool at_close;          // whether the whole content was given before the disk failed
};

void PrintTo(const DiskFailure& c, std::ostream* os) { *os << c.label; }

class FailedWrites : public ::testing::TestWithParam<DiskFailure> {};

}  // namespace

// The values fill most of a large file, so a limit halfway fails while they are written and the
// writer stops at once. A small file ends in metadata the library writes only when it closes the
// file, so a limit one byte short fails there, after the whole content was given.
TEST_P(FailedWrites, AreReportedWithTheTargetAndLeaveNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto c = GetParam();
  EXPECT_EXIT(run_then_exit([&](const TempDir& dir, const std::function<void(rlim_t)>& limit) {
                std::vector<double> values(c.values);
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) / 3;
                bool given = false;
                const auto fill = [&](hdf5::File& f) {
                  f.write_fixed_string_attr("Type", "grid", 8);
                  f.create_group("g").write_dataset<double>("v", values);
                  for (int k = 0; k < 20; ++k) f.create_group(fmt::format("k{}", k)).write_attr("k", std::int64_t{k});
                  given = true;
                };
                const auto target = dir.path("m.h5"), other = dir.path("other.h5");
                if (hdf5::write_new_file(target, fill)) return std::string("the write without a limit failed");
                const auto size = std::filesystem::file_size(target);
                write_file(target, "old");
                given = false;
                limit(static_cast<rlim_t>(static_cast<double>(size) * c.limit_fraction));
                const auto failed = hdf5::write_new_file(target, fill);
                std::string problems;
                const auto expected = fmt::format(R"(Hdf(could not write "{}": File too large (os error 27)))", target);
                if (!failed || debug_string(*failed) != expected) {
                  problems += "got " + (failed ? debug_string(*failed) : "no failure") + "\n";
                }
                if (given != c.at_close) problems += fmt::format("the content was given: {}\n", given);
                if (read_file(target) != "old" || entries(dir) != std::vector<std::string>{"m.h5"}) {
                  problems += "the old file changed or a new file stayed\n";
                }
                // The next writes of the process, to the same path and to another, succeed.
                limit(RLIM_INFINITY);
                if (hdf5::write_new_file(target, fill) || hdf5::write_new_file(other, fill)) problems += "a later write failed\n";
                for (const auto& path : {target, other}) {
                  if (hdf5::File::open(path).open_group("g").open_dataset("v").read<double>().to_vec() != values) {
                    problems += path + " holds other values\n";
                  }
                }
                return problems;
              }),
              ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, FailedWrites,
                         ::testing::Values(DiskFailure{"InTheValues", std::size_t{1} << 18, 0.5, false},
                                           DiskFailure{"AtTheClose", 16, 0.9999, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Once the disk has failed, the library still reads back the metadata it writes: here it
// keeps only a few kilobytes of it in its cache, so it reloads the groups it made after the
// failure when they are opened again.
TEST(Hdf5Files, AfterAFailedWriteTheLibraryReadsBackTheMetadataItWrote) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_then_exit([](const TempDir& dir, const std::function<void(rlim_t)>& limit) {
                int read_back = 0;
                limit(64 << 10);
                const auto failed = hdf5::write_new_file(dir.path("m.h5"), [&](hdf5::File& f) {
                  H5AC_cache_config_t config{};
                  config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
                  H5Fget_mdc_config(f.id(), &config);
                  config.set_initial_size = true;
                  config.initial_size = config.min_size = config.max_size = 4096;
                  config.incr_mode = H5C_incr__off;
                  config.flash_incr_mode = H5C_flash_incr__off;
                  config.decr_mode = H5C_decr__off;
                  H5Fset_mdc_config(f.id(), &config);
                  // Values past the limit, written through the library itself so the writer goes on.
                  std::vector<double> values(std::size_t{1} << 17, 1.0);
                  const auto d = f.create_dataset<double>("v", {values.size()});
                  H5Dwrite(d.id(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
                  for (int k = 0; k < 200; ++k) f.create_group(fmt::format("k{}", k)).write_attr("k", std::int64_t{k});
                  for (int k = 0; k < 200; ++k) read_back += f.open_group(fmt::format("k{}", k)).read_scalar_i64_attr("k") == k;
                });
                std::string problems;
                if (!failed || debug_string(*failed).find("File too large") == std::string::npos) problems += "no failure\n";
                if (read_back != 200) problems += fmt::format("{} groups read back\n", read_back);
                return problems;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(Hdf5Files, SlicedDatasetsHoldTheBytesOfOneWhole) {
  // More values than one slice, and rows of three that do not divide the slice.
  const std::size_t rows = velkran::io::kSliceValues / 3 + 5;
  std::vector<double> values(3 * rows);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) / 7;
  const auto image_of = [&](auto&& fill) {
    auto file = hdf5::File::create();
    fill(file);
    return file.image();
  };
  // A dataset holds the second it was made in: the three files are made within one second. The
  // library reads the fine wall clock; std::time may read a coarse one that lags it by a tick
  // across the turn of a second, so the seconds are read from the fine clock here too.
  const auto second = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  std::string whole, pushed, filled;
  for (auto start = second() - 1; start != second();) {
    start = second();
    whole = image_of([&](hdf5::File& f) { f.write_dataset<double>("p", values, {rows, 3}); });
    pushed = image_of([&](hdf5::File& f) {
      hdf5::SliceWriter<double> out(f, "p", {rows, 3});
      out.append(values);
      out.finish();
    });
    filled = image_of([&](hdf5::File& f) {
      hdf5::write_sliced<double>(f, "p", {rows, 3}, [&](std::size_t first, std::span<double> out) {
        EXPECT_EQ(first % 3, 0u);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
      });
    });
  }
  EXPECT_TRUE(pushed == whole);
  EXPECT_TRUE(filled == whole);

  auto file = hdf5::File::create();
  hdf5::SliceWriter<std::int64_t> few(file, "few", {3});
  few.push(1);
  EXPECT_THROW(few.finish(), velkran::mesh::Stop);
  EXPECT_THROW(file.create_dataset<std::int64_t>("d", {2}).write_slice<std::int64_t>(1, std::vector<std::int64_t>{1, 2}),
               velkran::mesh::Stop);
}

TEST(Hdf5Files, TwoThreadsReadTwoFilesAtOnce) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int k = 0; k < 2; ++k) {
    paths.push_back(dir.path(fmt::format("t{}.h5", k)));
    auto f = RawFile::create(paths.back());
    std::vector<double> values(5000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i * (k + 1));
    f.dataset<double>("/v", values, {values.size()}, H5T_IEEE_F64LE);
    f.string_attr("/", "Type", fmt::format("file{}", k), H5T_VARIABLE);
  }
  std::atomic<int> good = 0;
  auto reader = [&](int k) {
    for (int round = 0; round < 50; ++round) {
      const auto file = hdf5::File::open(paths[k]);
      const auto v = file.open_dataset("v").read_1d<double>();
      if (v.size() == 5000 && v[4999] == 4999.0 * (k + 1) && hdf5::read_group_attr(file, "Type") == fmt::format("file{}", k)) {
        ++good;
      }
      // A failure on one thread leaves the other thread's calls alone.
      try {
        file.open_group("missing");
      } catch (const hdf5::Failure&) {
      }
    }
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 100);
}

// Files are locked as the library's POSIX driver locks them: a shared lock while the file is open,
// so a file another program holds an exclusive lock on (as an HDF5 program does while it writes
// into the file) is refused, and a program asking for an exclusive lock is refused meanwhile.
struct LockHolder {
  const char* name;
  // Takes a lock on the file at `path` and gives it back when it goes.
  std::function<std::shared_ptr<void>(const std::string& path)> hold;
  bool refused;
};

void PrintTo(const LockHolder& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<void> flocked(const std::string& path, int operation) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, operation | LOCK_NB), 0);
  return {nullptr, [fd](void*) { ::close(fd); }};
}

class LockedFiles : public ::testing::TestWithParam<LockHolder> {};

TEST_P(LockedFiles, AreRefusedWhileAnotherProgramHoldsAnExclusiveLock) {
  for (const char* format : {"med", "vtkhdf", "cgns"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    const auto path = dir.path(std::string("m.") + format);
    ASSERT_FALSE(velkran::io::write(path, two_tris_and_a_quad()));
    const auto whole = expect_mesh(velkran::io::read(path));
    {
      const auto held = GetParam().hold(path);
      const auto read = velkran::io::read(path);
      if (GetParam().refused) {
        EXPECT_EQ(error_text(read), fmt::format("Hdf(H5Fopen(): unable to open file: the file is locked by another "
                                                "program: name = '{}', errno = 11, error message = 'Resource "
                                                "temporarily unavailable')",
                                                path));
      } else {
        EXPECT_TRUE(same_mesh(expect_mesh(read), whole));
      }
    }
    EXPECT_TRUE(same_mesh(expect_mesh(velkran::io::read(path)), whole));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LockedFiles,
    ::testing::Values(
        LockHolder{"an exclusive lock", [](const std::string& path) { return flocked(path, LOCK_EX); }, true},
        LockHolder{"the library writing into the file",
                   [](const std::string& path) { return std::make_shared<RawFile>(RawFile::open(path)); }, true},
        LockHolder{"a shared lock", [](const std::string& path) { return flocked(path, LOCK_SH); }, false},
        LockHolder{"another reader",
                   [](const std::string& path) { return std::make_shared<hdf5::File>(hdf5::File::open(path)); }, false}),
    CaseName{});

TEST(Hdf5Files, HoldASharedLockWhileOpen) {
  TempDir dir;
  const auto path = dir.path("l.h5");
  ASSERT_FALSE(hdf5::write_new_file(path, [](hdf5::File& f) { f.write_dataset<double>("v", std::vector<double>{1}); }));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  {
    const auto file = hdf5::File::open(path);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(::flock(fd, LOCK_UN), 0);
  }
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}
