#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// A window-label pattern: "*" any run, "?" one character, "[...]" a class ("[!...]" negated),
// "\" escapes the next character. Compiling rejects an unclosed class or a trailing "\".
class GlobPattern {
 public:
  static std::optional<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit GlobPattern(std::string p) : pattern_(std::move(p)) {}
  std::string pattern_;
};

}  // namespace vantrel
