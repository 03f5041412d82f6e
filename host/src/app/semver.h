#pragma once
// Version numbers of the form MAJOR.MINOR.PATCH[-PRE][+BUILD].
#include <cstdint>
#include <string>
#include <string_view>

#include "base/sys.h"

namespace vantrel {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; fails when the text is not of that form.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace vantrel
