// Printed form of arrays: the elements, then shape, strides (in elements), memory layout and
// number of axes, e.g. "[1.0, 2.0], shape=[2], strides=[1], layout=CFcf (0xf), dynamic ndim=1".
// In the one-line layout an array of 500 or more elements shows only the ends of long axes.
#pragma once

#include <string>

#include "mesh/debug_text.h"
#include "mesh/ndarray.h"

namespace velkran::mesh {

void debug_fmt(DebugWriter& w, const ArrayF64& a);
void debug_fmt(DebugWriter& w, const ArrayU64& a);

// "CFcf (0xf)", "Cc (0x5)", "Custom (0x0)", ...
template <class T>
std::string layout_text(const NdArray<T>& a);

}  // namespace velkran::mesh
