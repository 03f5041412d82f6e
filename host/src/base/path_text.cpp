// File-system names as the page's text and back, reversible for names of any bytes.
#include "base/path_text.h"

namespace vantrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool replacement_at(std::string_view s, std::size_t i) { return s.compare(i, 3, kReplacement) == 0; }

// The digits are U+2060 to U+2064, in UTF-8 E2 81 A0 to E2 81 A4.
constexpr int kBase = 5, kDigits = 4;

int digit_at(std::string_view s, std::size_t i) {
  if (i + 3 > s.size() || s[i] != '\xE2' || s[i + 1] != '\x81') return -1;
  int d = static_cast<unsigned char>(s[i + 2]) - 0xA0;
  return d >= 0 && d < kBase ? d : -1;
}

// The byte less 0x80 written at i, or -1 when there is none.
int escaped_value_at(std::string_view s, std::size_t i) {
  int value = 0;
  for (int k = 0; k < kDigits; ++k) {
    int d = digit_at(s, i + 3 * static_cast<std::size_t>(k));
    if (d < 0) return -1;
    value = value * kBase + d;
  }
  return value < 0x80 ? value : -1;
}

void append_escaped_byte(std::string& out, unsigned char byte) {
  char digits[3 * kDigits];
  int value = byte - 0x80;
  for (int k = kDigits - 1; k >= 0; --k, value /= kBase) {
    char* at = digits + 3 * static_cast<std::size_t>(k);
    at[0] = '\xE2';
    at[1] = '\x81';
    at[2] = static_cast<char>(0xA0 + value % kBase);
  }
  out += kReplacement;
  out.append(digits, sizeof digits);
}

}  // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t more;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto d = static_cast<unsigned char>(s[i + k]);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (d < min || d > max) {
      bad = k;
      return 0;
    }
  }
  return more + 1;
}

std::string path_to_text(std::string_view bytes) {
  std::string out;
  std::size_t run = 0, i = 0, bad = 0;
  bool changed = false;
  while (i < bytes.size()) {
    std::size_t len = utf8_sequence(bytes, i, bad);
    // Bytes of an invalid sequence go one at a time: the rest of a maximal invalid prefix is
    // continuation bytes, each invalid on its own, so the result is the same and simpler.
    std::size_t escape = len == 0 ? 1 : (len == 3 && replacement_at(bytes, i) && digit_at(bytes, i + 3) >= 0) ? 3 : 0;
    if (!escape) {
      i += len;
      continue;
    }
    if (!changed) out.reserve(bytes.size() + 16);
    changed = true;
    out.append(bytes.substr(run, i - run));
    for (std::size_t k = 0; k < escape; ++k) append_escaped_byte(out, static_cast<unsigned char>(bytes[i + k]));
    i += escape;
    run = i;
  }
  if (!changed) return std::string(bytes);
  out.append(bytes.substr(run));
  return out;
}

std::string text_to_path(std::string_view text) {
  std::size_t at = text.find(kReplacement);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    int value;
    if (replacement_at(text, at) && (value = escaped_value_at(text, at + 3)) >= 0) {
      out += static_cast<char>(0x80 + value);
      at += 3 + 3 * kDigits;
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0, n = bytes.size(), bad = 0;
  while (i < n) {
    std::size_t start = i;
    std::size_t len;
    while (i < n && (len = utf8_sequence(bytes, i, bad)) > 0) i += len;
    if (start == 0 && i == n) return std::string(bytes);  // already valid: one copy
    out.append(bytes.substr(start, i - start));
    if (i < n) {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

}  // namespace vantrel
