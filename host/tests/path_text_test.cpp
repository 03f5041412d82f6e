// A file-system name as the page's text and back: every name of any bytes gets its own valid
// UTF-8 text, and the text reads back as exactly that name.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "base/path_text.h"

using namespace vantrel;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD
// The digits 0 to 4: U+2060 to U+2064.
std::string digit(int d) { return std::string("\xE2\x81") + static_cast<char>(0xA0 + d); }
// The escape of one byte: U+FFFD and the byte less 0x80 in four base-5 digits.
std::string esc(unsigned char byte) {
  int v = byte - 0x80;
  return R + digit(v / 125) + digit(v / 25 % 5) + digit(v / 5 % 5) + digit(v % 5);
}
const std::string WJ = digit(0);             // U+2060, the digit 0
const std::string PLUS = digit(4);           // U+2064, the digit 4
const std::string OUTSIDE = "\xE2\x81\x9F";  // U+205F, just below the digits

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
      {"the lowest and the highest byte", "\x80\xFF", R + WJ + WJ + WJ + WJ + R + digit(1) + WJ + WJ + digit(2)},
      {"a cut sequence, byte by byte", "a\xE2\x82", "a" + esc(0xE2) + esc(0x82)},
      {"an overlong form", "\xC0\xAF", esc(0xC0) + esc(0xAF)},
      {"an encoded surrogate", "\xED\xA0\x80", esc(0xED) + esc(0xA0) + esc(0x80)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", esc(0xF4) + esc(0x90) + esc(0x80) + esc(0x80)},
      {"a real U+FFFD alone", "a" + R + ".jpg", "a" + R + ".jpg"},
      {"a real U+FFFD at the end", "a" + R, "a" + R},
      {"a real U+FFFD before an escaped byte", R + "\xFF", R + esc(0xFF)},
      {"a real U+FFFD before a digit", R + WJ, esc(0xEF) + esc(0xBF) + esc(0xBD) + WJ},
      {"a real U+FFFD before the last digit", R + PLUS + "x", esc(0xEF) + esc(0xBF) + esc(0xBD) + PLUS + "x"},
      {"a real U+FFFD before a character outside the digits", R + OUTSIDE, R + OUTSIDE},
      {"a digit alone", "x" + WJ + WJ, "x" + WJ + WJ},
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
      "clip\xFF.mp4",
      "clip\xFE.mp4",
      "clip" + R + ".mp4",
      "clip" + esc(0xFF).substr(3) + ".mp4",  // the digits that stand for 0xFF, alone
      "clip" + esc(0xFF) + ".mp4",            // the very characters that stand for 0xFF
      "clip" + R + WJ + ".mp4",
      "clip" + R + R + ".mp4",
      "clip\xEF\xBF.mp4",
      "clip.mp4",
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
  // of the digits, and a few ASCII.
  const unsigned char pieces[] = {0xEF, 0xBF, 0xBD, 0xE2, 0x81, 0xA0, 0xA4, 0xA5,
                                  0x80, 0xFF, 0xC3, 0xA9, '/',  'a',  '.'};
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
  // What the page never gets from the host reads the same way: each escape is a byte, and what
  // is no escape stays as it is.
  EXPECT_EQ(text_to_path(esc(0xC3) + esc(0xA9)), "\xC3\xA9");
  EXPECT_EQ(text_to_path(R + esc(0x80)), R + "\x80");
  EXPECT_EQ(text_to_path(R + PLUS + PLUS + PLUS + PLUS), R + PLUS + PLUS + PLUS + PLUS);  // 624: no byte
  EXPECT_EQ(text_to_path(R + WJ + WJ + WJ), R + WJ + WJ + WJ);                            // three digits
  EXPECT_EQ(text_to_path(WJ + R), WJ + R);
}

}  // namespace
