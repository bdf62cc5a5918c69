#include "io/hdf5/value_conversion.h"

namespace velkran::io::hdf5 {

namespace {

// The widest stored number read: a 16-byte float (quadruple or x87 extended precision).
constexpr std::size_t kMaxNumberBytes = 16;
// The widest exponent field of a stored float read: quadruple precision's. The library converts
// a float to an integer in a scratch buffer of 2^e bits for an exponent field of e bits, which it
// shifts whole for every value and into which it copies the mantissa unchecked.
constexpr std::size_t kMaxExponentBits = 15;

}  // namespace

std::optional<std::string> number_type_fault(hid_t type) {
  const H5T_class_t kind = call([&] { return H5Tget_class(type); });
  if (kind == H5T_ARRAY || kind == H5T_ENUM) {
    const Handle base(call([&] { return H5Tget_super(type); }));
    return number_type_fault(base.id());
  }
  if (kind != H5T_INTEGER && kind != H5T_FLOAT) return std::nullopt;
  const std::size_t size = H5Tget_size(type);
  const auto offset = static_cast<std::size_t>(call([&] { return H5Tget_offset(type); }));
  const std::size_t precision = H5Tget_precision(type);
  bool sound = size >= 1 && size <= kMaxNumberBytes && precision >= 1 && offset + precision <= 8 * size;
  std::size_t sign = 0, exponent_at = 0, exponent = 0, mantissa_at = 0, mantissa = 0;
  if (kind == H5T_FLOAT) {
    call([&] { return H5Tget_fields(type, &sign, &exponent_at, &exponent, &mantissa_at, &mantissa); });
    // Field positions count from the number's first bit and stay within its precision. The
    // exponent's range must pass the mantissa's width, as in every float format, since the
    // library's conversion to integers sizes its mantissa buffer by that range.
    sound = sound && sign < precision && exponent >= 1 && exponent_at + exponent <= precision && mantissa >= 1 &&
            mantissa_at + mantissa <= precision && exponent <= kMaxExponentBits && mantissa < (std::size_t{1} << exponent);
  }
  if (sound) return std::nullopt;
  std::string text = std::string(kind == H5T_INTEGER ? "integer" : "float") + " of " + std::to_string(size) +
                     (size == 1 ? " byte, " : " bytes, ") + std::to_string(precision) + " bits at bit " +
                     std::to_string(offset);
  if (kind == H5T_FLOAT) {
    text += ", sign at bit " + std::to_string(sign) + ", exponent of " + std::to_string(exponent) + " bits at bit " +
            std::to_string(exponent_at) + ", mantissa of " + std::to_string(mantissa) + " bits at bit " +
            std::to_string(mantissa_at);
  }
  return text;
}

bool may_skip_values(hid_t plist) {
  H5D_fill_time_t time{};
  call([&] { return H5Pget_fill_time(plist, &time); });
  H5D_fill_value_t fill{};
  call([&] { return H5Pfill_value_defined(plist, &fill); });
  return time == H5D_FILL_TIME_NEVER || fill == H5D_FILL_VALUE_UNDEFINED;
}

}  // namespace velkran::io::hdf5
