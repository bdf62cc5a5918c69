// The one message the readers leave besides their result: a line on standard error when part of a
// file is skipped because the mesh model cannot hold it, so that no data goes missing unseen.
#pragma once

#include <string_view>

namespace velkran::io {

// Writes "warning: " and `what` as one line on standard error.
void warn(std::string_view what);

}  // namespace velkran::io
