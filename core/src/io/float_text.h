// Float texts of the serialised mesh record: shortest digits that read back bit for bit, fixed
// notation for decimal exponents from -5 to 15, scientific notation otherwise.
//   JSON: "1.0", "0.00001", "1e-6", "1e+16", "-0.0"   (non-finite values have no JSON text)
//   YAML: "1.0", "0.00001", "1e-6", "1e16", ".nan", ".inf", "-.inf"
#pragma once

#include <cstdint>
#include <string>

namespace velkran::io {

enum class FloatSyntax { Json, Yaml };

// Room to give `put_float`: its texts are at most 25 bytes ("-1.7976931348623157e+308"), but
// it moves digits in fixed-size blocks and may write anything up to this many bytes at `out`.
inline constexpr std::size_t kMaxFloatText = 64;

// Writes the text of a value at `out` and returns the end of the text. For YAML, NaN and the
// infinities are written too; for JSON they must not be passed.
char* put_float(char* out, double value, FloatSyntax syntax);
// Writes an unsigned integer in decimal and returns the end (at most 20 bytes).
char* put_uint(char* out, std::uint64_t value);

}  // namespace velkran::io
