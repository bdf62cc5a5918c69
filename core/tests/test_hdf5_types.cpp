// Numbers stored in bit layouts the library cannot convert within their bytes: files built with
// the library, then the layout in their datatype message rewritten byte by byte (the library
// refuses to make such types itself).
#include <gtest/gtest.h>
#include <hdf5.h>

#include <fstream>
#include <iterator>

#include "io/hdf5/library.h"
#include "io/hdf5/objects.h"
#include "io_fixtures.h"
#include "param_names.h"

using namespace velkran::testing;
namespace hdf5 = velkran::io::hdf5;

namespace {

// The version 1 datatype message of a big-endian signed integer of `size` bytes, which no other
// number of the test files has.
std::string big_endian_integer_message(unsigned char size) {
  return std::string{0x10, 0x09, 0x00, 0x00, static_cast<char>(size), 0x00, 0x00, 0x00, 0x00, 0x00,
                     static_cast<char>(8 * size), 0x00};
}

// Writes `bit_offset` into the one big-endian integer type of size `size` in the file.
void move_integer_bits(const std::string& path, unsigned char size, std::uint16_t bit_offset) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto message = big_endian_integer_message(size);
  const auto at = bytes.find(message);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(message, at + 1), std::string::npos);
  bytes[at + 8] = static_cast<char>(bit_offset & 0xFF);
  bytes[at + 9] = static_cast<char>(bit_offset >> 8);
  std::ofstream(path, std::ios::binary) << bytes;
}

struct TypeCase {
  const char* label;
  // Makes the number in group /g of a new file, its integers big-endian of `size` bytes.
  void (*make)(hid_t group);
  unsigned char size;
  void (*read)(const hdf5::Group& g);
  const char* expected;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.label; }

class Hdf5Types : public ::testing::TestWithParam<TypeCase> {};

void scalar_attr(hid_t group, hid_t type, const void* value) {
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(group, "n", type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, value);
  H5Aclose(attr);
  H5Sclose(space);
}

}  // namespace

TEST_P(Hdf5Types, NumbersOfImpossibleBitLayoutsAreRefusedBeforeTheLibraryConvertsThem) {
  TempDir dir;
  const auto path = dir.path("t.h5");
  {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t group = H5Gcreate2(file, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    GetParam().make(group);
    H5Gclose(group);
    H5Fclose(file);
  }
  // Sound as written.
  const auto read = [&] {
    const auto file = hdf5::File::open(path);
    GetParam().read(file.open_group("g"));
  };
  EXPECT_NO_THROW(read());
  move_integer_bits(path, GetParam().size, 55552);
  try {
    read();
    ADD_FAILURE() << "read without failure";
  } catch (const hdf5::Failure& f) {
    EXPECT_EQ(debug_string(f.error), GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Hdf5Types,
    ::testing::Values(
        TypeCase{"IntegerAttribute",
                 [](hid_t g) {
                   const std::int64_t value = 3;
                   scalar_attr(g, H5T_STD_I64BE, &value);
                 },
                 8, [](const hdf5::Group& g) { (void)g.read_scalar_i64_attr("n"); },
                 R"(MalformedFile("attribute 'n' of /g stores numbers of a type that cannot be read: integer of 8 bytes, )"
                 R"(64 bits at bit 55552"))"},
        // An enumeration converts to integers through its base type.
        TypeCase{"EnumerationAttribute",
                 [](hid_t g) {
                   const hid_t type = H5Tenum_create(H5T_STD_I16BE);
                   const std::int16_t value = 3;
                   H5Tenum_insert(type, "three", &value);
                   scalar_attr(g, type, &value);
                   H5Tclose(type);
                 },
                 2, [](const hdf5::Group& g) { (void)g.read_scalar_i64_attr("n"); },
                 R"(MalformedFile("attribute 'n' of /g stores numbers of a type that cannot be read: integer of 2 bytes, )"
                 R"(16 bits at bit 55552"))"},
        // Rows of bytes stored as arrays, as names are.
        TypeCase{"ArrayDataset",
                 [](hid_t g) {
                   const hsize_t row = 4, rows = 2;
                   const hid_t type = H5Tarray_create2(H5T_STD_I8BE, 1, &row);
                   const hid_t space = H5Screate_simple(1, &rows, nullptr);
                   const hid_t d = H5Dcreate2(g, "d", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                   const std::int8_t values[] = {1, 2, 3, 4, 5, 6, 7, 8};
                   H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
                   H5Dclose(d);
                   H5Sclose(space);
                   H5Tclose(type);
                 },
                 1, [](const hdf5::Group& g) { (void)g.open_dataset("d").read<std::int8_t>(); },
                 R"(MalformedFile("dataset /g/d stores numbers of a type that cannot be read: integer of 1 byte, )"
                 R"(8 bits at bit 55552"))"}),
    CaseName{});
