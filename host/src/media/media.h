#pragma once
// The media scheme's rules: which file a URL names, which bytes a Range asks for, and the reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"

namespace vantrel {

// The most bytes one partial reply carries, unless its range runs to the file's end: that one
// runs to the end too, streamed when longer than this.
inline constexpr std::uint64_t kMediaChunkLimit = 4ull * 1024 * 1024;
// The largest file whose whole reply is read at once (inclusive); a larger one asked for without
// a usable range is still sent whole, streamed.
inline constexpr std::uint64_t kMediaWholeLimit = 64ull * 1024 * 1024;
// The most bytes one part of a streamed reply holds (HttpResponse::stream).
inline constexpr std::uint64_t kMediaStreamPart = 2ull * 1024 * 1024;

// The one range a reply covers; both offsets inclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The file path a media URL path names: leading slashes dropped, "%XX" decoded, invalid UTF-8
// replaced by U+FFFD, and the result read as a path's text (base/path_text.h).
std::string media_file_path(std::string_view url_path);

// The range a "range" header value asks of a file of `size` bytes, or nullopt when the header
// is to be ignored. The start may lie at or beyond the size, or after the end (both unsatisfiable).
std::optional<ByteRange> media_request_range(std::string_view value, std::uint64_t size);

// "Content-Type" by the extension of the path's file name.
std::string_view media_content_type(std::string_view path);

// The whole reply to one request; blocking file calls on the calling thread.
HttpResponse build_media_response(const HttpRequest& request);

// The reply for a file already open as fd, measured at size bytes (a folder when is_folder) and
// asked for with headers. The file may have shrunk since it was measured; the reply then
// describes what the read found.
HttpResponse media_file_response(int fd, std::uint64_t size, bool is_folder, std::string_view content_type,
                                 const HeaderList& headers);

using MediaBuilder = HttpResponse (*)(const HttpRequest&);

// Builds the reply and hands it to respond; a build that throws is answered 500 (the builder is
// the tests' way in).
void serve_media_request(const HttpRequest& request, const HttpResponder& respond,
                         MediaBuilder build = build_media_response);

// Registered for the scheme "media": serves the request on a new detached thread and returns.
void media_scheme_handler(HttpRequest request, const HttpResponder& respond);

}  // namespace vantrel
