/*
 * Renders arrays for debug output: write_array prints the values, then the shape, strides, a
 * layout label and the axis count. write_elements recurses one axis at a time through index_axis0
 * views. write_with_overflow elides the middle of long axes when the array is collapsed.
 */
#include "mesh/ndarray_text.h"

#include <cstdio>

namespace velkran::mesh {

namespace {

// Flag bits: 1 C-contiguous, 2 F-contiguous, 4 C-preferred, 8 F-preferred; layout_text names them
// C, F, c and f.
template <class T>
unsigned layout_flags(const NdArray<T>& a) {
  constexpr unsigned kC = 1, kF = 2, kCPref = 4, kFPref = 8;
  const auto& shape = a.shape();
  const auto& strides = a.strides();
  const std::size_t nd = shape.size();
  const bool has_zero = shape_size(shape) == 0;
  if (nd == 0 || has_zero || a.is_standard_layout()) {
    std::size_t long_axes = 0;
    for (auto d : shape) long_axes += d > 1;
    // With at most one axis longer than one, row-major and column-major order coincide, so all
    // four bits are set (15); otherwise the result is 5.
    return long_axes <= 1 ? (kC | kF | kCPref | kFPref) : (kC | kCPref);
  }
  if (nd >= 2) {
    if (a.is_fortran_layout()) return kF | kFPref;
    // A non-contiguous array with unit stride on axis 0 prefers column-major; a one-dimensional
    // strided array falls through to 0, shown as Custom.
    if (shape[0] > 1 && strides[0] == 1) return kFPref;
    if (shape[nd - 1] > 1 && strides[nd - 1] == 1) return kCPref;
  }
  return 0;
}

void write_value(DebugWriter& w, double v) { w.write(float_text(v)); }
void write_value(DebugWriter& w, std::uint64_t v) { w.write(std::to_string(v)); }

// Writes `length` items through `item`, eliding the middle when the axis exceeds `limit`.
template <class F>
void write_with_overflow(DebugWriter& w, std::size_t length, std::size_t limit,
                         const std::string& separator, F&& item) {
  if (length == 0) return;
  if (length <= limit) {
    item(0);
    for (std::size_t i = 1; i < length; ++i) {
      w.write(separator);
      item(i);
    }
    return;
  }
  // With limit 11 and length 20, edge is 5: items 0 to 4, then "...", then items 15 to 19.
  const std::size_t edge = limit / 2;
  item(0);
  for (std::size_t i = 1; i < edge; ++i) {
    w.write(separator);
    item(i);
  }
  w.write(separator);
  w.write("...");
  for (std::size_t i = length - edge; i < length; ++i) {
    w.write(separator);
    item(i);
  }
}

template <class T>
void write_elements(DebugWriter& w, const NdArray<T>& view, bool collapse, std::size_t depth,
                    std::size_t full_ndim) {
  const auto& shape = view.shape();
  const auto limit_for = [&](std::size_t axis_rindex) -> std::size_t {
    if (!collapse) return static_cast<std::size_t>(-1);
    // axis_rindex counts from the last axis: the two innermost axes keep 11 items and outer ones
    // keep 6.
    return axis_rindex <= 1 ? 11 : 6;
  };
  if (shape.empty()) {
    write_value(w, view.data()[0]);
    return;
  }
  // An empty leading axis prints one bracket pair per axis: shape [0, 3] gives [[]].
  if (shape[0] == 0) {
    w.write(std::string(view.ndim(), '['));
    w.write(std::string(view.ndim(), ']'));
    return;
  }
  if (shape.size() == 1) {
    w.write("[");
    write_with_overflow(w, shape[0], limit_for(0), ", ", [&](std::size_t i) { write_value(w, view[i]); });
    w.write("]");
    return;
  }
  // For a 3-D view at depth 0 this is a comma, two newlines and one space, so sub-blocks are split
  // by a blank line and indented past the opening bracket.
  const std::string separator =
      ",\n" + std::string(view.ndim() - 2, '\n') + std::string(depth + 1, ' ');
  w.write("[");
  write_with_overflow(w, shape[0], limit_for(full_ndim - depth - 1), separator, [&](std::size_t i) {
    write_elements(w, view.index_axis0(i), collapse, depth + 1, full_ndim);
  });
  w.write("]");
}

template <class T>
void write_array(DebugWriter& w, const NdArray<T>& a) {
  // Only non-pretty output of 500 or more elements is collapsed.
  const bool collapse = !w.pretty() && a.size() >= 500;
  write_elements(w, a, collapse, 0, a.ndim());
  std::string tail = ", shape=" + shape_text(a.shape()) + ", strides=[";
  for (std::size_t k = 0; k < a.strides().size(); ++k) {
    if (k) tail += ", ";
    tail += std::to_string(a.strides()[k]);
  }
  tail += "], layout=" + layout_text(a) + ", dynamic ndim=" + std::to_string(a.ndim());
  w.write(tail);
}

}  // namespace

template <class T>
std::string layout_text(const NdArray<T>& a) {
  const unsigned flags = layout_flags(a);
  std::string out;
  if (flags == 0) {
    out = "Custom";
  } else {
    const char* names[] = {"C", "F", "c", "f"};
    for (unsigned i = 0; i < 4; ++i) {
      if (flags & (1u << i)) out += names[i];
    }
  }
  char buf[16];
  // A standard 3 x 4 array gives "Cc (0x5)".
  std::snprintf(buf, sizeof buf, " (0x%x)", flags);
  return out + buf;
}

template std::string layout_text(const ArrayF64&);
template std::string layout_text(const ArrayU64&);

void debug_fmt(DebugWriter& w, const ArrayF64& a) { write_array(w, a); }
void debug_fmt(DebugWriter& w, const ArrayU64& a) { write_array(w, a); }

}  // namespace velkran::mesh
