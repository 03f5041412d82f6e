// A file-system name as the page's text and back: every name of any bytes gets its own valid
// UTF-8 text, and the text reads back as exactly that name.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "shell/path_text.h"

using namespace vantrel;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD
// The escape of one byte: U+FFFD and the selector U+E0100 + (byte - 0x80).
std::string esc(unsigned char byte) {
  unsigned k = byte - 0x80u;
  return R + "\xF3\xA0" + static_cast<char>(0x84 + (k >> 6)) + static_cast<char>(0x80 + (k & 0x3F));
}
const std::string VS_FIRST = "\xF3\xA0\x84\x80";  // U+E0100
const std::string VS_LAST = "\xF3\xA0\x85\xBF";   // U+E017F
const std::string VS_PAST = "\xF3\xA0\x86\x80";   // U+E0180, outside the range

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0, bad = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

TEST(PathText, EscapesExactlyTheBytesThatNeedIt) {
  struct Case {
    const char* what;
    std::string bytes, text;
  } cases[] = {
      {"plain", "/Volumes/CARD/C0001.MP4", "/Volumes/CARD/C0001.MP4"},
      {"valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x8E\xA5.mov", "caf\xC3\xA9 \xF0\x9F\x8E\xA5.mov"},
      {"a Latin-1 byte", "caf\xE9.jpg", "caf" + esc(0xE9) + ".jpg"},
      {"the lowest and the highest byte", "\x80\xFF", esc(0x80) + esc(0xFF)},
      {"a cut sequence, byte by byte", "a\xE2\x82", "a" + esc(0xE2) + esc(0x82)},
      {"an overlong form", "\xC0\xAF", esc(0xC0) + esc(0xAF)},
      {"an encoded surrogate", "\xED\xA0\x80", esc(0xED) + esc(0xA0) + esc(0x80)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", esc(0xF4) + esc(0x90) + esc(0x80) + esc(0x80)},
      {"a real U+FFFD alone", "a" + R + ".jpg", "a" + R + ".jpg"},
      {"a real U+FFFD at the end", "a" + R, "a" + R},
      {"a real U+FFFD before an escaped byte", R + "\xFF", R + esc(0xFF)},
      {"a real U+FFFD before a selector", R + VS_FIRST, esc(0xEF) + esc(0xBF) + esc(0xBD) + VS_FIRST},
      {"a real U+FFFD before the last selector", R + VS_LAST, esc(0xEF) + esc(0xBF) + esc(0xBD) + VS_LAST},
      {"a real U+FFFD before a selector outside the range", R + VS_PAST, R + VS_PAST},
      {"a selector alone", "x" + VS_FIRST, "x" + VS_FIRST},
      {"a NUL byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(path_to_text(c.bytes), c.text);
    EXPECT_EQ(text_to_path(c.text), c.bytes);
    EXPECT_TRUE(valid_utf8(c.text));
  }
}

TEST(PathText, NamesThatLookAlikeKeepTheirOwnText) {
  // Shown, all but the last read "clip�.mp4"; shortened to U+FFFD they would be one name.
  const std::string names[] = {
      "clip\xFF.mp4", "clip\xFE.mp4", "clip" + R + ".mp4",
      "clip" + R + VS_LAST + ".mp4",  // the very characters that stand for 0xFF
      "clip" + R + VS_FIRST + ".mp4", "clip" + R + R + ".mp4", "clip\xEF\xBF.mp4", "clip.mp4",
  };
  std::set<std::string> texts;
  for (const std::string& n : names) {
    std::string t = path_to_text(n);
    EXPECT_TRUE(texts.insert(t).second) << "two names share the text " << t;
    EXPECT_EQ(text_to_path(t), n);
    // Keys of the saved plan are rel + "|" + size: distinct texts keep them distinct.
    EXPECT_EQ(t.find('|'), std::string::npos);
  }
}

TEST(PathText, RandomNamesComeBackByteForByte) {
  std::mt19937 random(20260314);
  // Bytes drawn mostly from those that make the escape work: high bytes, the pieces of U+FFFD and
  // of the selectors, and a few ASCII.
  const unsigned char pieces[] = {0xEF, 0xBF, 0xBD, 0xF3, 0xA0, 0x84, 0x85, 0x80, 0xFF, 0xC3, 0xA9, '/', 'a', '.'};
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    std::size_t len = random() % 24;
    for (std::size_t i = 0; i < len; ++i)
      name += static_cast<char>(random() % 3 ? pieces[random() % std::size(pieces)] : random() % 256);
    std::string text = path_to_text(name);
    ASSERT_TRUE(valid_utf8(text)) << round;
    ASSERT_EQ(text_to_path(text), name) << round;
    // Joining at a "/" joins the texts: a scanned folder's text and a name's text make the path's.
    ASSERT_EQ(path_to_text(name + "/" + name), text + "/" + text) << round;
  }
}

TEST(PathText, TextThatNoNameGaveStillNamesBytes) {
  // What the page never gets from the host reads the same way: each pair is a byte.
  EXPECT_EQ(text_to_path(esc(0xC3) + esc(0xA9)), "\xC3\xA9");
  EXPECT_EQ(text_to_path(R + R + VS_FIRST), R + "\x80");
  EXPECT_EQ(text_to_path(VS_FIRST + R), VS_FIRST + R);
  EXPECT_EQ(text_to_path(R + "\xF3\xA0\x84"), R + "\xF3\xA0\x84");  // a cut selector is no selector
}

}  // namespace
