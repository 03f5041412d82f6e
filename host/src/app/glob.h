#pragma once
// Window-label patterns, as the access rules name the windows they grant to.
#include <string>
#include <string_view>

#include "base/sys.h"

namespace vantrel {

// A window-label pattern: "*" any run, "?" one character, "[...]" a class ("[!...]" negated),
// "\" escapes the next character. Compiling rejects an unclosed class or a trailing "\".
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit GlobPattern(std::string p) : pattern_(std::move(p)) {}
  std::string pattern_;
};

}  // namespace vantrel
