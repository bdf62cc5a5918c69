/*
 * Turns operating-system error numbers into `OsError` values and gives every failure type its
 * printed debug form. `errno_kind` and the two shape-kind tables map codes to the fixed names
 * users see. `VelkranIOError` is printed as its variant name with one payload item, and each
 * payload type picks its own writer. `variant_name` is indexed by the variant's position, so these
 * tables must follow the declaration order in error.h.
 */
#include "io/error.h"

#include <cerrno>
#include <cstring>

namespace velkran::io {

namespace {

// Any number not listed here, including zero, is classed "Uncategorized".
std::string_view errno_kind(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EINTR: return "Interrupted";
    case EAGAIN: return "WouldBlock";
    case EFBIG: return "FileTooLarge";
    case ETXTBSY: return "ExecutableFileBusy";
    case EBUSY: return "ResourceBusy";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case ENOMEM: return "OutOfMemory";
    case ESPIPE: return "NotSeekable";
    case EPIPE: return "BrokenPipe";
    case ENOSYS: return "Unsupported";
    case ETIMEDOUT: return "TimedOut";
    case ESTALE: return "StaleNetworkFileHandle";
    default: return "Uncategorized";
  }
}

std::string_view shape_kind_name(ShapeErrorKind k) {
  switch (k) {
    case ShapeErrorKind::IncompatibleShape: return "IncompatibleShape";
    case ShapeErrorKind::IncompatibleLayout: return "IncompatibleLayout";
    case ShapeErrorKind::RangeLimited: return "RangeLimited";
    case ShapeErrorKind::OutOfBounds: return "OutOfBounds";
    case ShapeErrorKind::Unsupported: return "Unsupported";
    case ShapeErrorKind::Overflow: return "Overflow";
  }
  // Reached only for a value outside the enumerators, e.g. one cast from an integer.
  return "";
}

std::string_view shape_kind_text(ShapeErrorKind k) {
  switch (k) {
    case ShapeErrorKind::IncompatibleShape: return "incompatible shapes";
    case ShapeErrorKind::IncompatibleLayout: return "incompatible memory layout";
    case ShapeErrorKind::RangeLimited: return "the shape does not fit in type limits";
    case ShapeErrorKind::OutOfBounds: return "out of bounds indexing";
    case ShapeErrorKind::Unsupported: return "unsupported operation";
    case ShapeErrorKind::Overflow: return "arithmetic overflow";
  }
  return "";
}

}  // namespace

OsError OsError::from_errno(int code) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buf, sizeof buf);
  // The text is copied into the string here, whichever pointer strerror_r returned, so nothing
  // refers to `buf` once it goes out of scope.
  return OsError{code, std::string(errno_kind(code)), text};
}

std::string OsError::text() const {
  // A failure found before any system call has no number, so its text carries no "(os error …)"
  // suffix.
  if (!code) return message;
  return message + " (os error " + std::to_string(*code) + ")";
}

// With a number this prints a record like `Os { code: 2, kind: NotFound, message: "…" }`; without
// one it prints `Error { kind: InvalidInput, message: "…" }`. The kind is written unquoted.
void debug_fmt(mesh::DebugWriter& w, const OsError& e) {
  if (e.code) {
    mesh::RecordWriter(w, "Os")
        .field("code", [&] { mesh::debug_fmt(w, *e.code); })
        .field("kind", [&] { w.write(e.kind); })
        .field("message", [&] { mesh::debug_fmt(w, e.message); })
        .finish();
  } else {
    mesh::RecordWriter(w, "Error")
        .field("kind", [&] { w.write(e.kind); })
        .field("message", [&] { mesh::debug_fmt(w, e.message); })
        .finish();
  }
}

// For example, `OutOfBounds` prints as "ShapeError/OutOfBounds: out of bounds indexing".
void debug_fmt(mesh::DebugWriter& w, ShapeErrorKind k) {
  w.write("ShapeError/");
  w.write(shape_kind_name(k));
  w.write(": ");
  w.write(shape_kind_text(k));
}

std::string_view VelkranIOError::variant_name() const {
  // The names must stay in the order of `Variant`'s alternatives, because `value.index()` picks
  // the name, e.g. index 3 is "Parse".
  static constexpr std::string_view names[] = {"UnsupportedFileExtension", "Hdf",           "Io",
                                               "Parse",                    "Encode",        "InvalidLayout",
                                               "MalformedFile",            "InvalidMesh",   "Hdf5Sys"};
  return names[value.index()];
}

std::string_view VelkranIOError::message() const {
  if (const auto* p = std::get_if<Parse>(&value)) return p->message;
  if (const auto* p = std::get_if<Encode>(&value)) return p->message;
  if (const auto* p = std::get_if<MalformedFile>(&value)) return p->message;
  if (const auto* p = std::get_if<InvalidMesh>(&value)) return p->message;
  // Hdf, Io, InvalidLayout, Hdf5Sys and UnsupportedFileExtension carry no free text, so they give
  // an empty view.
  return {};
}

void debug_fmt(mesh::DebugWriter& w, const VelkranIOError& e) {
  mesh::TupleWriter t(w, e.variant_name());
  t.item([&] {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, VelkranIOError::UnsupportedFileExtension>) {
            // `quoted_path` already holds the quoted path, so printing it as a string quotes it
            // again, giving `UnsupportedFileExtension("\"mesh.txt\"")`.
            mesh::debug_fmt(w, v.quoted_path);
          } else if constexpr (std::is_same_v<V, VelkranIOError::Hdf> || std::is_same_v<V, VelkranIOError::Hdf5Sys>) {
            // HDF5 messages are written raw, so they appear unquoted inside the parentheses.
            w.write(v.error.message);
          } else if constexpr (std::is_same_v<V, VelkranIOError::Io>) {
            debug_fmt(w, v.error);
          } else if constexpr (std::is_same_v<V, VelkranIOError::InvalidLayout>) {
            debug_fmt(w, v.kind);
          } else {
            // Only Parse, Encode, MalformedFile and InvalidMesh are left here; each has a
            // `message`, printed in quotes.
            mesh::debug_fmt(w, v.message);
          }
        },
        e.value);
  });
  t.finish();
}

}  // namespace velkran::io
