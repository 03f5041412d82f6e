#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when the text is not of that form.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace vantrel
