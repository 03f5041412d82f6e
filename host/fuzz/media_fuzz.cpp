// libFuzzer target for the media server's request parsing: the Range header rules and the
// percent-decoding of URL paths, alone and through whole replies on three real files.
//
// Input layout: byte 0 picks the file and the encoding variant, byte 1 is the length of the
// Range value that follows, and the rest is a URL path (and file-path bytes to round-trip
// through their text).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "media/media.h"

using vantrel::ByteRange;

namespace {

[[noreturn]] void fail(const char* what, std::string_view a = {}, std::string_view b = {}) {
  std::fprintf(stderr, "invariant broken: %s\n  [%.*s]\n  [%.*s]\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view a = {}, std::string_view b = {}) {
  if (!ok) fail(what, a, b);
}

// Strict UTF-8: no overlongs, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 3;
    } else
      return false;
    if (i + n >= s.size()) return false;  // cut short
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The Range rules written out a second way, to compare against: a small scanner over the value.
std::optional<ByteRange> expected_range(std::string_view v, std::uint64_t size) {
  if (v.size() < 6) return std::nullopt;
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  if (v.compare(0, 6, "bytes=") != 0) return std::nullopt;
  std::size_t b = 6, e = v.find(',', b);
  if (e == std::string_view::npos) e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  std::optional<std::uint64_t> part[2];
  int which = 0;
  bool digits = false, plus = false;
  for (std::size_t i = b; i <= e; ++i) {
    const char ch = i < e ? v[i] : '\0';
    if (ch == '\0' || (ch == '-' && which == 0)) {
      if (plus && !digits) return std::nullopt;  // a lone "+"
      if (ch == '-') {
        which = 1;
        digits = plus = false;
        continue;
      }
      break;
    }
    if (ch == '+' && !plus && !digits) {
      plus = true;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0'), cur = part[which].value_or(0);
    if (cur > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    part[which] = cur * 10 + d;
    digits = true;
  }
  if (which == 0) return std::nullopt;  // no "-"
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  if (part[0] && part[1]) return ByteRange{*part[0], *part[1] < last ? *part[1] : last};
  if (part[0]) return ByteRange{*part[0], last};
  if (part[1]) return ByteRange{*part[1] > size ? 0 : size - *part[1], last};
  return std::nullopt;
}

std::string show(const std::optional<ByteRange>& r) {
  return r ? std::to_string(r->start) + "-" + std::to_string(r->end) : std::string("none");
}

void check_range_rules(std::string_view value) {
  static constexpr std::uint64_t kSizes[] = {0,
                                             1,
                                             50,
                                             10'000'000,
                                             vantrel::kMediaWholeLimit + 1,
                                             std::uint64_t{1} << 63,
                                             std::numeric_limits<std::uint64_t>::max()};
  for (const std::uint64_t size : kSizes) {
    const auto got = vantrel::media_request_range(value, size);
    const auto want = expected_range(value, size);
    if (got != want) fail("range differs from the rules (got / expected)", show(got), show(want));
    if (!got) continue;
    check(got->end <= (size == 0 ? 0 : size - 1), "range ends past the file", value);
    // What the reply will serve: a satisfiable range lies wholly inside the file.
    if (got->start < size && got->start <= got->end) check(got->end < size, "satisfiable range leaves the file", value);
  }
  // Ranges after the first are never looked at.
  std::string more(value);
  more += ",0-0";
  if (value.find(',') == std::string_view::npos &&
      vantrel::media_request_range(value, 50) != vantrel::media_request_range(more, 50))
    fail("a second range changed the first", value, more);
}

// What encodeURIComponent leaves as it is.
bool unreserved(unsigned char c) { return std::isalnum(c) || (c != 0 && std::strchr("-_.!~*'()", c) != nullptr); }

void append_escaped(std::string& out, unsigned char c, bool lower) {
  const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

void check_path_decoding(std::string_view raw, std::uint8_t flags) {
  const std::string decoded = vantrel::media_file_path(raw);
  check(decoded.size() <= 3 * raw.size(), "decoded path grew more than U+FFFD allows", raw);

  // Text without escapes names the path it stands for, less its leading slashes.
  if (raw.find('%') == std::string_view::npos && valid_utf8(raw)) {
    std::string_view rest = raw;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    check(decoded == vantrel::text_to_path(rest), "plain UTF-8 path changed", raw, decoded);
  }

  // Any name, whatever its bytes, survives the trip through its text and a URL, whichever bytes
  // were escaped and in whichever hex case. The bridge escapes everything but the unreserved set.
  const std::string text = vantrel::path_to_text(raw);
  check(valid_utf8(text), "a path's text is not UTF-8", raw, text);
  check(vantrel::text_to_path(text) == raw, "a path's text does not read back", raw, text);
  std::string url = "/";
  std::uint32_t bits = flags * 2654435761u;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    bits = bits * 1103515245u + 12345u;
    const bool must = !unreserved(c);
    if ((flags & 1) ? must : (must || (bits >> 16) & 1))
      append_escaped(url, c, (bits >> 17) & 1);
    else
      url += static_cast<char>(c);
  }
  const std::string back = vantrel::media_file_path(url);
  check(back == raw, "encoded path did not decode to itself", raw, back);
}

// Three files to serve: small, empty, and one just over the whole-reply limit.
struct Fixture {
  std::string paths[3];
  std::uint64_t sizes[3] = {5000, 0, vantrel::kMediaWholeLimit + 1};
};
Fixture* fixture = nullptr;

std::uint8_t byte_at(std::uint64_t offset) { return static_cast<std::uint8_t>((offset * 131) ^ (offset >> 8)); }

std::string encode_component(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      append_escaped(out, c, false);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

const std::string* header(const vantrel::HttpResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

void check_reply(std::string_view value, int which) {
  const std::uint64_t size = fixture->sizes[which];
  vantrel::HttpRequest request{
      "GET", "", "/" + encode_component(fixture->paths[which]), {{"Range", std::string(value)}}};
  const vantrel::HttpResponse reply = vantrel::build_media_response(request);
  const auto asked = vantrel::media_request_range(value, size);
  const std::string* content_range = header(reply, "Content-Range");
  const std::string* length = header(reply, "Content-Length");
  const std::string what = std::to_string(reply.status) + " on a file of " + std::to_string(size);

  switch (reply.status) {
    case 200:
      check(!asked, "whole reply where a part was due", value, what);
      check(content_range == nullptr, "whole reply with a content range", value, what);
      if (size <= vantrel::kMediaWholeLimit)
        check(reply.body.size() == size && !reply.stream, "whole reply is not the file", value, what);
      else  // too large to hold: streamed
        check(reply.body.empty() && reply.stream && reply.stream->length() == size, "whole reply is not the file",
              value, what);
      break;
    case 206: {
      check(content_range != nullptr && content_range->rfind("bytes ", 0) == 0, "206 without a content range", value);
      const std::string_view cr = std::string_view(*content_range).substr(6);
      const auto dash = cr.find('-'), slash = cr.find('/');
      check(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash, "bad content range",
            *content_range);
      const auto a = number(cr.substr(0, dash)), b = number(cr.substr(dash + 1, slash - dash - 1)),
                 total = number(cr.substr(slash + 1));
      check(a && b && total && *total == size, "content range does not parse", *content_range);
      check(*a <= *b && *b < size, "served range is empty or leaves the file", value, *content_range);
      if (reply.stream)  // only a range that runs to the end goes past the chunk limit, streamed
        check(*b - *a + 1 == reply.stream->length() && reply.body.empty() && *b == size - 1 &&
                  reply.stream->length() > vantrel::kMediaChunkLimit,
              "streamed length disagrees with the content range", value, *content_range);
      else
        check(*b - *a + 1 == reply.body.size() && reply.body.size() <= vantrel::kMediaChunkLimit,
              "body length disagrees with the content range", value, *content_range);
      if (asked)
        check(*a == asked->start && *b <= asked->end, "served range is not the one asked", value, *content_range);
      else
        fail("unasked partial reply", value, *content_range);
      if (asked && asked->end == size - 1 && size - asked->start > vantrel::kMediaChunkLimit)
        check(reply.stream != nullptr, "a range to the end was cut", value, *content_range);
      for (std::uint64_t i = 0; i < reply.body.size(); i += 4093)
        if (reply.body[i] != byte_at(*a + i)) fail("wrong bytes served", value, *content_range);
      break;
    }
    case 416:
      check(asked && (asked->start >= size || asked->end < asked->start), "416 for a satisfiable range", value, what);
      check(content_range != nullptr && *content_range == "bytes */" + std::to_string(size), "416 content range",
            value);
      check(reply.body.empty(), "416 with a body", value);
      break;
    default: fail("unexpected status", value, what);
  }
  if (reply.status != 416)
    check(length != nullptr && *length == std::to_string(reply.stream ? reply.stream->length() : reply.body.size()),
          "content length", value, what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture = new Fixture;
  // Kept beside the corpus (the working folder) and rewritten on every start, so nothing is
  // left in /tmp when a run ends in a crash.
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) std::abort();
  const std::string dir = std::string(cwd) + "/files";
  ::mkdir(dir.c_str(), 0700);
  // Odd names on purpose: they go through the encoder and the decoder on every request.
  const char* names[3] = {"small clip #1.MP4", "empty 100%.jpg", "große datei.mov"};
  std::vector<std::uint8_t> chunk(1 << 20);
  for (int i = 0; i < 3; ++i) {
    fixture->paths[i] = dir + "/" + names[i];
    const int fd = ::open(fixture->paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    // Written out rather than sparse: holes read slowly on some file systems.
    for (std::uint64_t at = 0; at < fixture->sizes[i]; at += chunk.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), fixture->sizes[i] - at));
      for (std::size_t k = 0; k < n; ++k) chunk[k] = byte_at(at + k);
      if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
    }
    ::close(fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t header_len = std::min<std::size_t>(data[1], size - 2);
  const std::string_view value(reinterpret_cast<const char*>(data + 2), header_len);
  const std::string_view path(reinterpret_cast<const char*>(data + 2 + header_len), size - 2 - header_len);

  check_range_rules(value);
  check_path_decoding(path, flags);
  // The large file costs a fresh 4 MiB buffer per wide reply (slow under the sanitizers), so one
  // flags value picks it, and its reply to an ignored header, which no header value can change,
  // is checked once. The empty file takes a quarter of the inputs.
  int which = ((flags >> 5) & 3) == 0 ? 1 : 0;
  if (flags == 0) {
    static bool whole_checked = false;
    if (vantrel::media_request_range(value, fixture->sizes[2]) || !whole_checked) which = 2;
    whole_checked = true;
  }
  check_reply(value, which);
  return 0;
}
