#pragma once
// File-system names as the page's text, and back.
//
// A Linux name is any bytes, the page's text is Unicode. Each byte of a name that is not valid
// UTF-8 travels as U+FFFD followed by four invisible format characters from U+2060 to U+2064, the
// byte less 0x80 written in base 5, most significant digit first. It shows as one "�" (the web
// view draws those characters as nothing whatever the font, where it draws U+FFFD with a variation
// selector as a missing glyph), two different names never give the same text, and any process can
// turn the text back into the name without a table. A real U+FFFD that is directly followed by one
// of those characters is itself written that way, byte by byte, so that every text the host gives
// reads back as exactly one name.
#include <string>
#include <string_view>

namespace vantrel {

// The text for a name or path of any bytes; valid UTF-8 that needs no escape comes back as it is.
std::string path_to_text(std::string_view bytes);

// The name or path a text stands for: each U+FFFD directly followed by four digits (U+2060 to
// U+2064) worth less than 128 is one byte, everything else stays as it is.
std::string text_to_path(std::string_view text);

// File-system bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD (one way only).
std::string lossy_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none; then bad is the
// length of the maximal invalid prefix there (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

}  // namespace vantrel
