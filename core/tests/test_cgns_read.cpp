#include <gtest/gtest.h>

#include <limits>

#include "cgns_fixtures.h"
#include "io/cgns/cgns_node.h"
#include "io/cgns/cgns_read.h"
#include "io/mesh_io.h"
#include "param_names.h"

using namespace velkran::testing;
namespace io = velkran::io;

namespace {

const auto S = kFaceSeparator;

UMeshBase read_back(const std::string& path) { return expect_mesh(io::cgns_io::read(path)); }

// The file of `cube_mesh`, then changed by `edit`.
template <class F>
std::string edited(const TempDir& dir, F&& edit) {
  const auto path = write_cgns_file(dir, cube_mesh());
  auto raw = RawFile::open(path);
  edit(raw);
  return path;
}

void set_data(RawFile& f, const std::string& node, std::vector<std::int64_t> v) {
  f.dataset<std::int64_t>(node + "/ data", v, {v.size()}, H5T_STD_I64LE);
}

std::vector<std::uint64_t> row(const UMeshBase& m, ElementType t, std::size_t i) {
  const auto r = m.element_blocks.at(t).connectivity.index(i);
  return {r.begin(), r.end()};
}

// The cube's row as read back: its faces as their polygons list them, reversed faces in the
// polygon's direction reversed, a separator between two faces.
const std::vector<std::uint64_t> kCubeRow = {0, 3, 2, 1, S, 4, 5, 6, 7, S, 4, 5, 1, 0, S,
                                             1, 2, 6, 5, S, 6, 7, 3, 2, S, 3, 0, 4, 7};

}  // namespace

TEST(CgnsRead, EveryTypeRoundTrips) {
  TempDir dir;
  auto m = UMeshBase::to_shared(every_type_mesh(2));
  for (auto t : kAllElementTypes) {
    if (!io::cgns_io::cgns_code(t) || t == ElementType::PGON || t == ElementType::PHED) m.element_blocks.erase(t);
  }
  const auto cube = cube_mesh();
  for (const auto& f : kCubeFaces) m.add_element(ElementType::PGON, f);
  auto phed = cube.element_blocks.at(ElementType::PHED);
  phed.connectivity = ConnectivityBase(IndirectIndex(ArrayU64::from_vec(buffer_of(kCubeRow)), ArrayU64::from_vec({29})));
  m.element_blocks.emplace(ElementType::PHED, phed);
  ASSERT_FALSE(io::write(dir.path("m.CGNS"), m));
  EXPECT_TRUE(same_mesh(expect_mesh(io::read(dir.path("m.CGNS"))), m));
}

TEST(CgnsRead, PolyhedronFacesComeBackInTheirDirection) {
  TempDir dir;
  const auto m = read_back(write_cgns_file(dir, cube_mesh()));
  EXPECT_EQ(row(m, ElementType::PHED, 0), kCubeRow);
  EXPECT_EQ(m.element_blocks.at(ElementType::PGON).len(), 6u);
  EXPECT_EQ(row(m, ElementType::TRI3, 0), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(CgnsRead, PolyhedronRowsComeBackAsWritten) {
  TempDir dir;
  const auto m = polyhedra_mesh();
  const auto back = read_back(write_cgns_file(dir, m));
  EXPECT_TRUE(same_mesh(back, m));
  EXPECT_EQ(back.element_blocks.at(ElementType::PHED).connectivity.poly().offsets.to_vec(), (std::vector<std::uint64_t>{15, 44, 66}));
}

TEST(CgnsRead, EveryDimensionPairTheWriterCanWrite) {
  TempDir dir;
  for (std::size_t columns : {1, 2, 3}) {
    std::vector<double> xyz;
    for (std::size_t i = 0; i < 3 * columns; ++i) xyz.push_back(static_cast<double>(i) + 0.5);
    UMeshBase points(f64s({3, columns}, xyz));
    points.add_element(ElementType::VERTEX, std::vector<std::uint64_t>{2});
    UMeshBase segments(f64s({3, columns}, xyz));
    segments.add_element(ElementType::SEG2, std::vector<std::uint64_t>{0, 2});
    for (const auto& mesh : {UMeshBase(f64s({3, columns}, xyz)), points, segments}) {
      EXPECT_TRUE(same_mesh(read_back(write_cgns_file(dir, mesh)), mesh)) << columns;
    }
  }
}

TEST(CgnsRead, BaseDimensions) {
  TempDir dir;
  struct Case {
    std::vector<std::int64_t> data;
    std::string error;  // empty: read
  };
  for (const auto& c : {Case{{1, 1}, ""}, Case{{2, 3, 99}, ""}, Case{{3, 3}, ""},
                        Case{{0, 3}, R"x(Parse("Unsupported dimension combo (0, 3)"))x"},
                        Case{{3, 2}, R"x(Parse("Unsupported dimension combo (3, 2)"))x"},
                        Case{{1, 4}, R"x(Parse("Unsupported dimension combo (1, 4)"))x"},
                        Case{{2}, R"(MalformedFile("CGNSBase_t data must have at least 2 elements"))"}}) {
    const auto path = edited(dir, [&](RawFile& f) {
      f.remove(kZone + "/PHED");
      f.remove(kZone + "/PGON");
      set_data(f, "/Base", c.data);
    });
    const auto result = io::cgns_io::read(path);
    if (c.error.empty()) {
      EXPECT_EQ(expect_mesh(result).coords.dim(1), static_cast<std::size_t>(c.data[1]));
    } else {
      EXPECT_EQ(error_text(result), c.error);
    }
  }
}

TEST(CgnsRead, CoordinatesOfOtherTypes) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f) {
    const std::string grid = kZone + "/GridCoordinates/";
    f.dataset<double>(grid + "CoordinateZ/ data", std::vector<double>(8, 0.1), {8}, H5T_IEEE_F32LE);
    f.string_attr(grid + "CoordinateZ", "type", "R4", 3);
    // Without "type" the data are read as 64-bit floats, whatever they are stored as.
    f.dataset<std::int64_t>(grid + "CoordinateX/ data", {7, 6, 5, 4, 3, 2, 1, 0}, {8}, H5T_STD_I32LE);
    f.remove_attr(grid + "CoordinateX", "type");
  });
  const auto coords = read_back(path).coords;
  ASSERT_EQ(coords.shape(), (Shape{8, 3}));
  EXPECT_EQ(coords.row(0)[0], 7);
  EXPECT_EQ(coords.row(7)[0], 0);
  EXPECT_EQ(coords.row(7)[2], static_cast<double>(0.1f));
}

// The zone's data counts its vertices in the first value, whatever its shape and integer type.
TEST(CgnsRead, TheZoneCountsTheVerticesInItsFirstValue) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f) {
    f.dataset<std::int32_t>(kZone + "/ data", {8, 1, 0}, {1, 3}, H5T_STD_I32LE);
    f.string_attr(kZone, "type", "I4", 3);
  });
  EXPECT_EQ(read_back(path).coords.shape(), (Shape{8, 3}));
}

TEST(CgnsRead, NodesAreFoundByLabelAndTheFirstWins) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f) {
    // " label" comes before "label"; labels are trimmed of blanks and NULs.
    f.move("/Base", "/b");
    f.string_attr("/b", " label", "  CGNSBase_t ", 20);
    f.string_attr("/b", "label", "Other_t", 33);
    // A later base, and a dataset and an unlabelled group before the zone, are passed over.
    f.copy("/b", "/c");
    f.remove("/c/Zone1/TRI3");
    f.dataset<std::int64_t>("/b/A", {1}, {1}, H5T_STD_I64LE);
    f.group("/b/B");
    f.copy("/b/Zone1", "/b/Zone2");
    f.remove("/b/Zone2/PGON");
  });
  const auto m = read_back(path);
  EXPECT_EQ(m.element_blocks.size(), 3u);
}

TEST(CgnsRead, SectionsOfUnknownCodesAreSkippedWithAWarning) {
  TempDir dir;
  const auto path = edited(dir, [](RawFile& f) {
    f.dataset<std::int32_t>(kZone + "/TRI3/ data", {20, 0}, {2}, H5T_STD_I32LE);
  });
  ::testing::internal::CaptureStderr();
  const auto m = read_back(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: unsupported CGNS element type 20, section skipped\n");
  EXPECT_FALSE(m.block(ElementType::TRI3));
  EXPECT_EQ(m.element_blocks.at(ElementType::PHED).len(), 1u);
}

TEST(CgnsRead, RangesLastRecordsAndMissingPolygons) {
  TempDir dir;
  // A range [5, 4] numbers no element, as an empty connectivity holds none.
  const auto empty = edited(dir, [](RawFile& f) {
    set_data(f, kZone + "/TRI3/ElementRange", {5, 4});
    set_data(f, kZone + "/TRI3/ElementConnectivity", {});
  });
  EXPECT_EQ(read_back(empty).element_blocks.count(ElementType::TRI3), 0u);
  // NFACE_n without NGON_n gives no polyhedron and no error.
  const auto faces_only = edited(dir, [](RawFile& f) { f.remove(kZone + "/PGON"); });
  EXPECT_EQ(read_back(faces_only).element_blocks.count(ElementType::PHED), 0u);
  // Of two NFACE_n sections the later one (in name order) builds the polyhedra; of two NGON_n
  // sections the later one resolves the faces (its own first number on).
  const auto twice = edited(dir, [](RawFile& f) {
    f.copy(kZone + "/PHED", kZone + "/PHED2");
    set_data(f, kZone + "/PHED2/ElementConnectivity", {10, -10});
    set_data(f, kZone + "/PHED2/ElementStartOffset", {0, 2});
    f.copy(kZone + "/PGON", kZone + "/PGON2");
    set_data(f, kZone + "/PGON2/ElementRange", {10, 10});
    set_data(f, kZone + "/PGON2/ElementConnectivity", {1, 2, 3});
    set_data(f, kZone + "/PGON2/ElementStartOffset", {0, 3});
  });
  const auto m = read_back(twice);
  EXPECT_EQ(m.element_blocks.at(ElementType::PGON).len(), 7u);
  EXPECT_EQ(m.element_blocks.at(ElementType::PHED).len(), 1u);
  EXPECT_EQ(row(m, ElementType::PHED, 0), (std::vector<std::uint64_t>{0, 1, 2, S, 2, 1, 0}));
}

TEST(CgnsRead, SectionsOfOneTypeFollowEachOther) {
  TempDir dir;
  // A second TRI3 section of 32-bit entries, and a second NGON_n section.
  const auto path = edited(dir, [](RawFile& f) {
    f.remove(kZone + "/PHED");
    f.copy(kZone + "/TRI3", kZone + "/TRI3b");
    set_data(f, kZone + "/TRI3b/ElementRange", {9, 10});
    f.dataset<std::int32_t>(kZone + "/TRI3b/ElementConnectivity/ data", {4, 5, 6, 7, 8, 1}, {6}, H5T_STD_I32LE);
    f.string_attr(kZone + "/TRI3b/ElementConnectivity", "type", "I4", 3);
    f.copy(kZone + "/PGON", kZone + "/PGON2");
    set_data(f, kZone + "/PGON2/ElementRange", {11, 11});
    set_data(f, kZone + "/PGON2/ElementConnectivity", {1, 2, 3});
    set_data(f, kZone + "/PGON2/ElementStartOffset", {0, 3});
  });
  const auto m = read_back(path);
  EXPECT_EQ(m.element_blocks.at(ElementType::TRI3).connectivity.regular(), u64s({3, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_EQ(m.element_blocks.at(ElementType::PGON).len(), 7u);
  EXPECT_EQ(row(m, ElementType::PGON, 5), kCubeFaces[5]);
  EXPECT_EQ(row(m, ElementType::PGON, 6), (std::vector<std::uint64_t>{0, 1, 2}));
  // The range of every entry an element uses is checked, whatever its width.
  {
    auto f = RawFile::open(path);
    f.dataset<std::int32_t>(kZone + "/TRI3b/ElementConnectivity/ data", {4, 5, 6, 7, 9, 1}, {6}, H5T_STD_I32LE);
  }
  EXPECT_EQ(error_text(io::cgns_io::read(path)), R"(MalformedFile("/Base/Zone1/TRI3b: node number 9 outside 1..8"))");
  // A polygon that starts after an entry no element uses.
  {
    auto f = RawFile::open(path);
    f.dataset<std::int32_t>(kZone + "/TRI3b/ElementConnectivity/ data", {4, 5, 6, 7, 8, 1}, {6}, H5T_STD_I32LE);
    set_data(f, kZone + "/PGON2/ElementConnectivity", {99, 1, 2, 3});
    set_data(f, kZone + "/PGON2/ElementStartOffset", {1, 4});
  }
  EXPECT_EQ(error_text(io::cgns_io::read(path)),
            R"(MalformedFile("Elements_t '/Base/Zone1/PGON2' starts its ElementStartOffset at 1, not at 0"))");
}

namespace {

struct Refused {
  const char* label;
  void (*edit)(RawFile&);
  std::string expected;
  bool prefix = false;  // the expected text opens the error
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.label; }

class CgnsRefused : public ::testing::TestWithParam<Refused> {};

}  // namespace

TEST_P(CgnsRefused, WithAnIoError) {
  TempDir dir;
  const auto text = error_text(io::cgns_io::read(edited(dir, GetParam().edit)));
  if (GetParam().prefix) {
    EXPECT_TRUE(text.starts_with(GetParam().expected)) << text;
  } else {
    EXPECT_EQ(text, GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CgnsRefused,
    ::testing::Values(
        Refused{"NoBase", [](RawFile& f) { f.string_attr("/Base", "label", "Base_t", 33); },
                R"(Parse("no child with label 'CGNSBase_t' in '/'"))"},
        Refused{"NoZone", [](RawFile& f) { f.move("/Base/Zone1", "/Zone1"); },
                R"(Parse("no child with label 'Zone_t' in '/Base'"))"},
        Refused{"NoZoneType", [](RawFile& f) { f.remove(kZone + "/ZoneType"); },
                R"(Parse("no child with label 'ZoneType_t' in '/Base/Zone1'"))"},
        Refused{"NoCoordinates", [](RawFile& f) { f.remove(kZone + "/GridCoordinates"); },
                R"(Parse("no child with label 'GridCoordinates_t' in '/Base/Zone1'"))"},
        Refused{"StructuredZone",
                [](RawFile& f) {
                  const std::string text = " Structured";
                  f.dataset<std::int8_t>(kZone + "/ZoneType/ data", {text.begin(), text.end()}, {text.size()}, H5T_STD_I8LE);
                },
                R"(Parse("unsupported zone type: Structured"))"},
        Refused{"NoCoordinateY", [](RawFile& f) { f.remove(kZone + "/GridCoordinates/CoordinateY"); }, "Hdf(H5Gopen2(): ", true},
        // Every coordinate column holds one value per vertex of the zone, checked before any is read.
        Refused{"CoordinateXLongerThanTheOthers",
                [](RawFile& f) {
                  f.dataset<double>(kZone + "/GridCoordinates/CoordinateX/ data", std::vector<double>(11), {11}, H5T_IEEE_F64LE);
                },
                R"(MalformedFile("Zone_t '/Base/Zone1' has 8 vertices, but its CoordinateX holds 11 values"))"},
        Refused{"CoordinateYShorter",
                [](RawFile& f) {
                  f.dataset<double>(kZone + "/GridCoordinates/CoordinateY/ data", std::vector<double>(3), {3}, H5T_IEEE_F64LE);
                },
                R"(MalformedFile("Zone_t '/Base/Zone1' has 8 vertices, but its CoordinateY holds 3 values"))"},
        Refused{"CoordinateZLonger",
                [](RawFile& f) {
                  f.dataset<double>(kZone + "/GridCoordinates/CoordinateZ/ data", std::vector<double>(10), {10}, H5T_IEEE_F64LE);
                },
                R"(MalformedFile("Zone_t '/Base/Zone1' has 8 vertices, but its CoordinateZ holds 10 values"))"},
        Refused{"ZoneOfMoreVertices", [](RawFile& f) { f.dataset<std::int64_t>(kZone + "/ data", {9, 1, 0}, {3, 1}, H5T_STD_I64LE); },
                R"(MalformedFile("Zone_t '/Base/Zone1' has 9 vertices, but its CoordinateX holds 8 values"))"},
        Refused{"ZoneOfNegativeVertices",
                [](RawFile& f) { f.dataset<std::int64_t>(kZone + "/ data", {-8, 1, 0}, {3, 1}, H5T_STD_I64LE); },
                R"(MalformedFile("Zone_t '/Base/Zone1' has -8 vertices, but its CoordinateX holds 8 values"))"},
        Refused{"ZoneWithEmptyData", [](RawFile& f) { f.dataset<std::int64_t>(kZone + "/ data", {}, {0}, H5T_STD_I64LE); },
                R"(MalformedFile("Zone_t '/Base/Zone1' has empty data"))"},
        Refused{"CoordinatesInTwoDimensions",
                [](RawFile& f) {
                  f.dataset<double>(kZone + "/GridCoordinates/CoordinateX/ data", std::vector<double>(8), {4, 2}, H5T_IEEE_F64LE);
                },
                "Hdf(ndim mismatch: expected 1, got 2)"},
        Refused{"SectionWithoutData", [](RawFile& f) { f.remove(kZone + "/TRI3/ data"); }, "Hdf(H5Dopen2(): ", true},
        Refused{"SectionWithEmptyData",
                [](RawFile& f) { f.dataset<std::int32_t>(kZone + "/TRI3/ data", {}, {0}, H5T_STD_I32LE); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has empty data"))"},
        Refused{"PolygonsWithoutOffsets", [](RawFile& f) { f.remove(kZone + "/PGON/ElementStartOffset"); },
                R"(MalformedFile("PGON missing ElementStartOffset"))"},
        Refused{"PolyhedraWithoutOffsets", [](RawFile& f) { f.remove(kZone + "/PHED/ElementStartOffset"); },
                R"(MalformedFile("PHED missing ElementStartOffset"))"},
        Refused{"RealIndices", [](RawFile& f) { f.string_attr(kZone + "/TRI3/ElementConnectivity", "type", "R8", 3); },
                R"(MalformedFile("Unexpected index array type: R8"))"},
        Refused{"NodeZero", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementConnectivity", {1, 0, 3}); },
                R"(MalformedFile("/Base/Zone1/TRI3: node number 0 outside 1..8"))"},
        Refused{"NodePastTheCoordinates", [](RawFile& f) { set_data(f, kZone + "/PGON/ElementConnectivity", std::vector<std::int64_t>(24, 9)); },
                R"(MalformedFile("/Base/Zone1/PGON: node number 9 outside 1..8"))"},
        Refused{"FacesRepeatedBeyondReason",
                [](RawFile& f) {
                  // One polygon of a few nodes named millions of times over.
                  set_data(f, kZone + "/PHED/ElementConnectivity", std::vector<std::int64_t>(300000, 2));
                  set_data(f, kZone + "/PHED/ElementStartOffset", {0, 300000});
                },
                R"(MalformedFile("NFACE_n faces repeat their NGON_n polygons more than 8 times over"))"},
        // Element ranges must number the elements the data holds, no more and no fewer.
        Refused{"RangePastTheConnectivity", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {1, 2}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [1, 2] for the 3 entries of its )"
                R"(ElementConnectivity, 3 per element"))"},
        Refused{"RangeFarPastTheConnectivity", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {11, 1ll << 62}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [11, 4611686018427387904] for the 3 )"
                R"(entries of its ElementConnectivity, 3 per element"))"},
        Refused{"RangeShortOfTheConnectivity",
                [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementConnectivity", {1, 2, 3, 4, 5, 6}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [1, 1] for the 6 entries of its )"
                R"(ElementConnectivity, 3 per element"))"},
        Refused{"ConnectivityOfPartElements",
                [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementConnectivity", {1, 2, 3, 4}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [1, 1] for the 4 entries of its )"
                R"(ElementConnectivity, 3 per element"))"},
        Refused{"RangeBackwards", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {5, 3}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [5, 3] for the 3 entries of its )"
                R"(ElementConnectivity, 3 per element"))"},
        Refused{"RangeFromZero", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {0, 0}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/TRI3' has ElementRange [0, 0] for the 3 entries of its )"
                R"(ElementConnectivity, 3 per element"))"},
        Refused{"PolygonOffsetsShort", [](RawFile& f) { set_data(f, kZone + "/PGON/ElementStartOffset", {0, 4, 8}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/PGON' has ElementRange [2, 7] for the 3 values of its )"
                R"(ElementStartOffset"))"},
        Refused{"PolyhedronRangeOfTwo", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementRange", {8, 9}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/PHED' has ElementRange [8, 9] for the 2 values of its )"
                R"(ElementStartOffset"))"},
        Refused{"FaceOffsetsEmpty", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementStartOffset", {}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/PHED' has ElementRange [8, 8] for the 0 values of its )"
                R"(ElementStartOffset"))"},
        // Offsets must end where the connectivity ends: the last element would lose the rest.
        Refused{"PolygonOffsetsEndEarly",
                [](RawFile& f) { set_data(f, kZone + "/PGON/ElementStartOffset", {0, 4, 8, 12, 16, 20, 23}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/PGON' uses 23 of the 24 entries of ElementConnectivity"))"},
        Refused{"FaceOffsetsEndEarly", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementStartOffset", {0, 5}); },
                R"(MalformedFile("Elements_t '/Base/Zone1/PHED' uses 5 of the 6 entries of ElementConnectivity"))"}),
    CaseName{});

TEST(CgnsRead, InconsistentSizesStop) {
  TempDir dir;
  struct Case {
    const char* label;
    void (*edit)(RawFile&);
    std::string stop;
  };
  const Case cases[] = {
      {"RangeOfOneValue", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {1}); },
       "index out of bounds: ElementRange index 1 but the length is 1"},
      {"RangeWithoutValue", [](RawFile& f) { set_data(f, kZone + "/TRI3/ElementRange", {}); },
       "index out of bounds: ElementRange index 1 but the length is 0"},
      {"PolygonOffsetsBackwards", [](RawFile& f) { set_data(f, kZone + "/PGON/ElementStartOffset", {0, 4, 3, 12, 16, 20, 24}); },
       "slice index starts at 4 but ends at 3 in /Base/Zone1/PGON"},
      {"PolygonOffsetPastTheEntries", [](RawFile& f) { set_data(f, kZone + "/PGON/ElementStartOffset", {0, 4, 8, 12, 16, 20, 25}); },
       "range end index 25 out of range for slice of length 24 in /Base/Zone1/PGON"},
      {"FaceOffsetPastTheEntries", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementStartOffset", {0, 7}); },
       "range end index 7 out of range for slice of length 6 in NFACE_n"},
      {"FaceZero", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementConnectivity", {2, 3, 0, 5, 6, 7}); },
       "index out of bounds: NFACE_n entry 0 names no polygon of the NGON_n section, whose offsets have length 7"},
      {"FaceBeforeThePolygons", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementConnectivity", {2, 3, -1, 5, 6, 7}); },
       "index out of bounds: NFACE_n entry -1 names no polygon of the NGON_n section, whose offsets have length 7"},
      {"FaceAfterThePolygons", [](RawFile& f) { set_data(f, kZone + "/PHED/ElementConnectivity", {2, 3, 8, 5, 6, 7}); },
       "index out of bounds: NFACE_n entry 8 names no polygon of the NGON_n section, whose offsets have length 7"},
      {"FaceNumberAtTheLimit",
       [](RawFile& f) { set_data(f, kZone + "/PHED/ElementConnectivity", {2, 3, std::numeric_limits<std::int64_t>::min(), 5, 6, 7}); },
       "index out of bounds: NFACE_n entry -9223372036854775808 names no polygon of the NGON_n section, whose offsets have "
       "length 7"},
  };
  for (const auto& c : cases) {
    const auto path = edited(dir, c.edit);
    EXPECT_EQ(stop_text([&] { (void)io::cgns_io::read(path); }), c.stop) << c.label;
  }
}
