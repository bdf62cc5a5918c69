// Reading VTK XML files (VTKFile). Of an UnstructuredGrid it keeps every piece's points and
// cells; other data set types are only named.
//
// Arrays may be inline ASCII, inline base64 ("binary") or appended (raw bytes or base64), with
// UInt32 or UInt64 block headers, either byte order, uncompressed or compressed by zlib, LZ4 or
// LZMA. Polyhedra come in any of three forms: VTK's face stream ("faces" and "faceoffsets"),
// VTK's face tables ("face_connectivity", "face_offsets", "polyhedron_to_faces",
// "polyhedron_offsets"), or, without either, node lists holding our face separators.
//
// Every header, offset and count is checked against the data the file holds before anything is
// allocated for it or read through it. Every array's size is known before it is decoded (points,
// offsets and types from the piece's counts, the arrays they index from their last offset), and
// no array may declare or decompress to more: that is `Oversized`, however well the data
// compresses. The face table alone may hold more (faces no cell names): of it only the faces up
// to the last one named, and their nodes, are decoded. Polyhedra that repeat their faces beyond
// the face budget (io/face_budget.h) are `Oversized` too, before their rows outgrow it.
#pragma once

#include <string>
#include <variant>

#include "io/vtk/data_set.h"

namespace velkran::io::vtk {

// The data set, or the reader's message: "XML error: ..." for a document that is not the
// expected XML, "Load error: ..." for array data that cannot be decoded or does not fit, or an
// oversized array. The bytes are parsed in place (changed).
ReadResult read_xml(std::string& bytes);

}  // namespace velkran::io::vtk
