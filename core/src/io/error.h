// VelkranIOError: the one failure value of every file operation. What users see is its printed
// (debug) form: the variant name and its payload in parentheses, e.g.
//   Parse("EOF while parsing a value at line 1 column 0")
//   UnsupportedFileExtension("\"mesh.txt\"")
//   Io(Os { code: 2, kind: NotFound, message: "No such file or directory" })
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mesh/debug_text.h"

namespace velkran::io {

// An operating-system failure: the error number with its class and text, or a failure found
// before the system was asked (then no number, e.g. a path holding a NUL byte).
struct OsError {
  std::optional<int> code;
  std::string kind;     // "NotFound", "PermissionDenied", "InvalidInput", ...
  std::string message;  // the system's text for the error

  static OsError from_errno(int code);
  // "No such file or directory (os error 2)"
  std::string text() const;
  bool operator==(const OsError&) const = default;
};

// A failure of the HDF5 layer (the library's error stack or the layer's own message), shown
// unquoted.
struct HdfError {
  std::string message;
  bool operator==(const HdfError&) const = default;
};

// Why an array could not be shaped; shown as "ShapeError/IncompatibleShape: incompatible shapes".
enum class ShapeErrorKind { IncompatibleShape, IncompatibleLayout, RangeLimited, OutOfBounds, Unsupported, Overflow };

struct VelkranIOError {
  struct UnsupportedFileExtension {
    std::string quoted_path;  // the path in its quoted printed form
  };
  struct Hdf {
    HdfError error;
  };
  struct Io {
    OsError error;
  };
  struct Parse {
    std::string message;
  };
  struct Encode {
    std::string message;
  };
  struct InvalidLayout {
    ShapeErrorKind kind;
  };
  struct MalformedFile {
    std::string message;
  };
  struct InvalidMesh {
    std::string message;
  };
  // The HDF5 library could not be brought up for this process or thread (initialisation, error
  // reporting, access settings), before any file was touched.
  struct Hdf5Sys {
    HdfError error;
  };
  using Variant =
      std::variant<UnsupportedFileExtension, Hdf, Io, Parse, Encode, InvalidLayout, MalformedFile, InvalidMesh, Hdf5Sys>;

  Variant value;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  VelkranIOError(V v) : value(std::move(v)) {}

  std::string_view variant_name() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  // The text payload of Parse, Encode, MalformedFile and InvalidMesh; empty for the others.
  std::string_view message() const;
};

inline VelkranIOError parse_error(std::string message) { return VelkranIOError::Parse{std::move(message)}; }
inline VelkranIOError encode_error(std::string message) { return VelkranIOError::Encode{std::move(message)}; }
inline VelkranIOError io_error(OsError error) { return VelkranIOError::Io{std::move(error)}; }
inline VelkranIOError hdf_error(std::string message) { return VelkranIOError::Hdf{{std::move(message)}}; }
inline VelkranIOError malformed_file(std::string message) { return VelkranIOError::MalformedFile{std::move(message)}; }
inline VelkranIOError invalid_layout(ShapeErrorKind kind) { return VelkranIOError::InvalidLayout{kind}; }

void debug_fmt(mesh::DebugWriter& w, const OsError& e);
void debug_fmt(mesh::DebugWriter& w, ShapeErrorKind k);
void debug_fmt(mesh::DebugWriter& w, const VelkranIOError& e);

}  // namespace velkran::io
