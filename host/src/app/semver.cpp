// Reading a version number.
#include "app/semver.h"

#include <cctype>

#include "base/sys.h"

namespace vantrel {
namespace {

// The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F.
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Dot-separated identifiers, none empty, of [0-9A-Za-z-].
bool valid_idents(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part rejects doubled, leading or trailing dots, such as "rc..1" or "rc.".
    if (part.empty()) return false;
    for (char c : part)
      if (!is_ident_char(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A decimal number without a leading zero (except "0" itself) that fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // "01" is refused, while "0" and "10" go on to parse_unsigned.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return parse_unsigned(s);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const Failure refused = fail("the version \"" + std::string(text) + "\" is not a semantic version");
  SemVer v;
  // '+' is split off first because build metadata may itself hold '-'. Example: "1.2.3-rc.1+b-7"
  // gives build "b-7", then pre "rc.1".
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_idents(v.build)) return refused;
    text = text.substr(0, plus);
  }
  // The first '-' wins, so "1.0.0-x-y" gives pre "x-y".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_idents(v.pre)) return refused;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return refused;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return refused;
  auto ma = number(text.substr(0, d1));
  auto mi = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto pa = number(text.substr(d2 + 1));
  if (!ma || !mi || !pa) return refused;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

}  // namespace vantrel
