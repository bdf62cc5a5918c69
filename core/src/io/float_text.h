// Float texts of the serialised mesh record: shortest digits that read back bit for bit, fixed
// notation for decimal exponents from -5 to 15, scientific notation otherwise.
//   JSON: "1.0", "0.00001", "1e-6", "1e+16", "-0.0"   (non-finite values have no JSON text)
//   YAML: "1.0", "0.00001", "1e-6", "1e16", ".nan", ".inf", "-.inf"
#pragma once

#include <cstdint>
#include <string>

namespace velkran::io {

enum class FloatSyntax { Json, Yaml };

// Longest text either syntax produces ("-1.7976931348623157e+308" and a little room).
inline constexpr std::size_t kMaxFloatText = 32;

// Writes the text of a finite value at `out` and returns the end. For YAML, NaN and the
// infinities are written too; for JSON they must not be passed.
char* put_float(char* out, double value, FloatSyntax syntax);
// Writes an unsigned integer in decimal and returns the end (at most 20 bytes).
char* put_uint(char* out, std::uint64_t value);

}  // namespace velkran::io
