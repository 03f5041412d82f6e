// Matching window labels against a pattern with "*", "?", classes and escapes.
#include "app/glob.h"

namespace vantrel {
namespace {

// Length of the class starting at p[i] == '[', or 0 when it never closes.
std::size_t class_length(std::string_view p, std::size_t i) {
  // Example: for "[]a]" at i = 0, j steps past the leading ']' to 2, then past 'a' to 3, where ']'
  // closes the class, giving a length of 4.
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '!') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is a member
  while (j < p.size() && p[j] != ']') {
    // Skipping the escaped character keeps "[\]]" from closing at the escaped bracket.
    if (p[j] == '\\') ++j;
    ++j;
  }
  return j < p.size() ? j - i + 1 : 0;
}

// Ranges are compared as plain char values. A '-' with no character after it inside the brackets
// counts as a literal. Example: "[a-c]" with 'b' reads lo 'a' and hi 'c', so it is a hit.
bool class_matches(std::string_view cls, char c) {
  // cls includes the brackets
  std::size_t j = 1, end = cls.size() - 1;
  bool negate = false;
  if (cls[j] == '!') {
    negate = true;
    ++j;
  }
  bool hit = false;
  bool first = true;
  while (j < end) {
    char lo = cls[j];
    if (lo == '\\' && j + 1 < end)
      lo = cls[++j];
    else if (lo == ']' && !first)
      break;
    first = false;
    char hi = lo;
    if (j + 2 < end && cls[j + 1] == '-') {
      hi = cls[j + 2];
      if (hi == '\\' && j + 3 < end) {
        hi = cls[j + 3];
        ++j;
      }
      j += 2;
    }
    if (c >= lo && c <= hi) hit = true;
    ++j;
  }
  // A negated class flips the outcome, so "[!a-c]" accepts 'z' and rejects 'b'.
  return hit != negate;
}

// This is a backtracking matcher that remembers only the most recent star. On a mismatch it
// retries with that star taking one more text character. Example: "a*c" against "abbc" fails at
// 'b' against 'c', then the star takes "b" and "bb" until 'c' lines up.
bool match_from(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = ++pi;
        star_t = ti;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (pc == '[') {
        // GlobPattern holds only patterns that compile accepted, so every class here closes and
        // len is never 0.
        std::size_t len = class_length(p, pi);
        if (class_matches(p.substr(pi, len), t[ti])) {
          pi += len;
          ++ti;
          continue;
        }
      } else {
        // The escaped character is compared literally. compile rejects a trailing backslash, so
        // p[++pi] is always present.
        if (pc == '\\') pc = p[++pi];
        if (pc == t[ti]) {
          ++pi;
          ++ti;
          continue;
        }
      }
    }
    // With no star to fall back on, the first mismatch is final.
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The loop above skips trailing stars first, so they match empty text, e.g. "ab*" against "ab".
  return pi == p.size();
}

}  // namespace

// Only escapes and class closure are checked here; any other character sequence is accepted as a
// pattern.
Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  const Failure refused = fail("the window pattern \"" + std::string(pattern) + "\" does not compile");
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 >= pattern.size()) return refused;
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t len = class_length(pattern, i);
      if (len == 0) return refused;
      i += len - 1;
    }
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const { return match_from(pattern_, text); }

}  // namespace vantrel
