// The rules of the serialised mesh record shared by its JSON and YAML readers: the phrases of
// their messages, the members of each record and the tally of those met, the assembly of array
// objects from "v", "dim" and "data", and the consistency check that every mesh read from a
// file passes before anyone uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/error.h"
#include "mesh/umesh.h"

namespace velkran::io::record {

// What a reader expected, as its messages name it.
inline constexpr std::string_view kExpectMesh = "struct UMeshBase";
inline constexpr std::string_view kExpectBlock = "struct ElementBlockBase";
inline constexpr std::string_view kExpectPoly = "struct IndirectIndex";
inline constexpr std::string_view kExpectMeshSeq = "struct UMeshBase with 2 elements";
inline constexpr std::string_view kExpectBlockSeq = "struct ElementBlockBase with 5 elements";
inline constexpr std::string_view kExpectPolySeq = "struct IndirectIndex with 2 elements";
inline constexpr std::string_view kExpectArray = "an array object of v, dim and data";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectSeq = "a sequence";
inline constexpr std::string_view kExpectF64 = "a 64-bit float";
inline constexpr std::string_view kExpectU64 = "an unsigned 64-bit integer";
inline constexpr std::string_view kExpectVersion = "an array version from 0 to 255";
inline constexpr std::string_view kExpectUnit = "null";
inline constexpr std::string_view kExpectNewtype = "newtype variant";
inline constexpr std::string_view kExpectVariantName = "variant identifier";
inline constexpr std::string_view kArrayMembers = "one of `v`, `dim`, `data`";
inline constexpr std::string_view kConnectivityVariants = "`Regular` or `Poly`";
inline constexpr std::string_view kSizeMismatch = "data and dimension must match in size";

// "an array of length 2"
std::string expect_dims(std::size_t ndim);
// "one of `VERTEX`, `SEG2`, ..., `PHED`"
const std::string& element_type_names();

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::string_view expected);
std::string unknown_variant(std::string_view name, std::string_view expected);
std::string unknown_version(std::uint64_t v);

// Descriptions of an offending value.
std::string describe_integer(std::int64_t v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view s);

// A record of the mesh, block or "Poly" kind: its members in member order, which is also the
// order of its array form and the order in which a missing member is looked for, and what its
// messages say was expected (of a value, and of too short an array form).
struct RecordShape {
  std::span<const std::string_view> members;
  std::string_view expect;
  std::string_view expect_seq;

  // The member a key names; nothing for a key the record does not know.
  std::optional<std::size_t> member_index(std::string_view key) const {
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k] == key) return k;
    }
    return std::nullopt;
  }
};

inline constexpr std::string_view kMeshMembers[] = {"coords", "element_blocks"};
inline constexpr std::string_view kBlockMembers[] = {"cell_type", "connectivity", "fields", "families", "groups"};
inline constexpr std::string_view kPolyMembers[] = {"data", "offsets"};
inline constexpr RecordShape kMeshRecord{kMeshMembers, kExpectMesh, kExpectMeshSeq};
inline constexpr RecordShape kBlockRecord{kBlockMembers, kExpectBlock, kExpectBlockSeq};
inline constexpr RecordShape kPolyRecord{kPolyMembers, kExpectPoly, kExpectPolySeq};

// The members of one record met so far.
class MembersMet {
 public:
  // Notes member k as met; true when it was met before.
  bool again(std::size_t k) {
    const bool met = (bits_ >> k) & 1u;
    bits_ |= std::uint32_t{1} << k;
    return met;
  }
  // The first member of the record not met, in member order; nothing when all were.
  std::optional<std::string_view> first_missing(const RecordShape& shape) const {
    for (std::size_t k = 0; k < shape.members.size(); ++k) {
      if (!((bits_ >> k) & 1u)) return shape.members[k];
    }
    return std::nullopt;
  }

 private:
  std::uint32_t bits_ = 0;
};

// The members of an array object in the order of its array form.
inline constexpr std::string_view kArrayMemberOrder[] = {"v", "dim", "data"};

// Whether `dim` asks for exactly `data_len` values; never when the axes overflow (the product
// of the non-zero lengths must fit a signed 64-bit integer).
bool dims_match(const mesh::Shape& dim, std::size_t data_len);

// The members of one array object as read so far.
template <class T>
struct ArrayParts {
  bool has_v = false;
  std::optional<mesh::Shape> dim;
  std::optional<mesh::ArrayBuffer<T>> data;

  // What keeps the members from making an array: the first missing member ("v", "data", "dim"
  // in that order), or a data length that "dim" does not give; nothing when they make one.
  std::optional<std::string> fault() const {
    if (!has_v) return missing_field("v");
    if (!data) return missing_field("data");
    if (!dim) return missing_field("dim");
    if (!dims_match(*dim, data->size())) return std::string(kSizeMismatch);
    return std::nullopt;
  }
  // The array in row-major order, once `fault` found nothing.
  mesh::NdArray<T> build() && { return mesh::NdArray<T>(std::move(*dim), std::move(*data)); }
};

// How many values to reserve for a list announced by `dim` when at most `budget` values can
// still follow in the input; never more than the input could hold.
std::size_t reserve_hint(const std::optional<mesh::Shape>& dim, std::size_t budget);

// For a decimal number token whose conversion left the float range: whether it lies above the
// largest finite value (rather than below the smallest subnormal).
bool beyond_float_range(std::string_view token);

// The mesh built from the record passes the checks every outside mesh must pass; a failure is
// a `Parse` error naming the first problem.
std::optional<VelkranIOError> check_read_mesh(const mesh::UMeshBase& m);

}  // namespace velkran::io::record
