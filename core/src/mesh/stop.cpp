/*
 * Defines the `Stop` exception, which keeps the source location it was given, and `stop()`, which
 * throws one.
 */
#include "mesh/stop.h"

namespace velkran::mesh {

Stop::Stop(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where) {}

void stop(std::string message, std::source_location where) {
  throw Stop(std::move(message), where);
}

}  // namespace velkran::mesh
