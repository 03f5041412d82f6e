#pragma once
// The bridge's per-run key from the system's random source.
#include <cstddef>
#include <optional>
#include <string>

namespace vantrel {

// A secret for this run only: `bytes` bytes from the system's random source, as lower-case hex.
// Nothing when the source fails.
std::optional<std::string> random_key(std::size_t bytes);

}  // namespace vantrel
