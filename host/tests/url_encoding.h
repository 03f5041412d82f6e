#pragma once
// encodeURIComponent, as the page's media-URL maker writes a file path into a media URL.
#include <string>
#include <string_view>

namespace vantrel::testing {

inline std::string encode_component(std::string_view s) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return out;
}

}  // namespace vantrel::testing
