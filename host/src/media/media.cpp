// The media scheme: files of the folder served by byte range to the page's players.
#include "media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/sys.h"
#include "commands/task_pool.h"

namespace vantrel {

namespace {

// An unsigned decimal with at most one leading "+"; nothing on anything else or on overflow.
std::optional<std::uint64_t> parse_offset(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_unsigned(s);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return &value;
  return nullptr;
}

HttpResponse bare_reply(int status) {
  return HttpResponse{status,
                      {{"Access-Control-Allow-Origin", "*"},
                       {"Access-Control-Allow-Headers", "Range"},
                       {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}},
                      {}};
}

HttpResponse unsatisfiable(std::uint64_t size) {
  HttpResponse reply = bare_reply(416);
  reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  return reply;
}

// What one part of a read placed: its bytes, or the error of its failure.
struct Placed {
  std::uint64_t got = 0;
  int error = 0;
};

Placed read_part(int fd, std::uint8_t* dest, std::uint64_t offset, std::uint64_t length) {
  Placed placed;
  while (placed.got < length) {
    const ssize_t n = ::pread(fd, dest + placed.got, length - placed.got, static_cast<off_t>(offset + placed.got));
    if (n < 0) {
      if (errno == EINTR) continue;
      placed.error = errno;
      return placed;
    }
    if (n == 0) break;
    placed.got += static_cast<std::uint64_t>(n);
  }
  return placed;
}

// A chunk is read in parts of this size side by side on the pool: copying from memory is most
// of a chunk's time, and it runs on as many cores as there are parts.
constexpr std::uint64_t kPartBytes = std::uint64_t{1} << 20;

// Up to length bytes from offset; a short read at the file's end is fine.
Result<Body> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  Body out(length);
  const std::size_t parts =
      length < 2 * kPartBytes ? 1 : static_cast<std::size_t>((length + kPartBytes - 1) / kPartBytes);
  // A read too short to share is one part of its whole length.
  const std::uint64_t part_bytes = parts == 1 ? length : kPartBytes;
  struct Parts {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t finished = 0;
    std::vector<Placed> placed;
  };
  auto shared = std::make_shared<Parts>();
  shared->placed.resize(parts);
  std::uint8_t* data = out.data();
  // Reads parts until none is left. A part no helper has taken is read here, so the wait below
  // never depends on a pool thread coming; a helper that comes late finds nothing to do.
  auto take = [shared, fd, data, offset, length, parts, part_bytes] {
    for (std::size_t i; (i = shared->next.fetch_add(1)) < parts;) {
      const std::uint64_t at = i * part_bytes;
      const Placed placed = read_part(fd, data + at, offset + at, std::min(part_bytes, length - at));
      {
        std::lock_guard lock(shared->mutex);
        shared->placed[i] = placed;
        ++shared->finished;
      }
      shared->done.notify_all();
    }
  };
  for (std::size_t helper = 1; helper < parts; ++helper) {
    try {
      run_blocking(take);
    } catch (const std::bad_alloc&) {
      break;  // fewer helpers
    }
  }
  take();
  {
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished == parts; });
  }
  // What the parts placed up to the first short one: past it the file had ended.
  std::uint64_t got = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    const Placed& placed = shared->placed[i];
    if (placed.error) return fail(system_error_text(placed.error));
    got += placed.got;
    if (placed.got < std::min(part_bytes, length - i * part_bytes)) break;
  }
  out.resize(got);
  return out;
}

// Bytes of a file too many to hold, from start to its end, read a part at a time from a
// descriptor of its own.
class FileStream final : public BodyStream {
 public:
  FileStream(Fd fd, std::uint64_t start, std::uint64_t length) : fd_(std::move(fd)), start_(start), length_(length) {}
  std::uint64_t length() const override { return length_; }
  std::optional<Body> next() override {
    const std::uint64_t want = std::min(kMediaStreamPart, length_ - sent_);
    if (want == 0) return Body{};
    Result<Body> read = read_at(fd_.get(), start_ + sent_, want);
    // A file that shrank under the reply cannot fill the length already promised.
    if (!read.ok() || read.value().size() < want) return std::nullopt;
    sent_ += want;
    return std::move(read.value());
  }

 private:
  Fd fd_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t sent_ = 0;
};

// The reply that sends range of a file of size bytes as a stream (206 when partial).
HttpResponse streamed_reply(int fd, const ByteRange& range, std::uint64_t size, bool partial,
                            std::string_view content_type) {
  Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) return bare_reply(500);
  const std::uint64_t length = range.end - range.start + 1;
  HttpResponse reply = bare_reply(partial ? 206 : 200);
  reply.headers.emplace_back("Content-Type", std::string(content_type));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  reply.headers.emplace_back("Content-Length", std::to_string(length));
  if (partial)
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                    std::to_string(range.end) + "/" + std::to_string(size));
  reply.stream = std::make_shared<FileStream>(std::move(own), range.start, length);
  return reply;
}

}  // namespace

std::string media_file_path(std::string_view url_path) {
  while (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  std::string bytes;
  bytes.reserve(url_path.size());
  for (std::size_t i = 0; i < url_path.size(); ++i) {
    if (url_path[i] == '%' && i + 2 < url_path.size() && hex_digit_value(url_path[i + 1]) >= 0 &&
        hex_digit_value(url_path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit_value(url_path[i + 1]) * 16 + hex_digit_value(url_path[i + 2]));
      i += 2;
    } else {
      bytes += url_path[i];
    }
  }
  // A URL the bridge made holds the path's text; anything else is read as text first.
  return text_to_path(lossy_utf8(bytes));
}

std::optional<ByteRange> media_request_range(std::string_view value, std::uint64_t size) {
  if (value.size() < 6) return std::nullopt;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  constexpr std::string_view kPrefix = "bytes=";
  if (value.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view first_range = value.substr(kPrefix.size());
  first_range = trim_blanks(first_range.substr(0, first_range.find(',')));
  const auto dash = first_range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = first_range.substr(0, dash), last_text = first_range.substr(dash + 1);
  if (first_text.empty() && last_text.empty()) return std::nullopt;
  std::optional<std::uint64_t> first, last;
  if (!first_text.empty() && !(first = parse_offset(first_text))) return std::nullopt;
  if (!last_text.empty() && !(last = parse_offset(last_text))) return std::nullopt;

  const std::uint64_t final_byte = size == 0 ? 0 : size - 1;
  if (!first) return ByteRange{*last > size ? 0 : size - *last, final_byte};
  if (!last) return ByteRange{*first, final_byte};
  return ByteRange{*first, std::min(*last, final_byte)};
}

std::string_view media_content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  if (iequals(ext, "jpg") || iequals(ext, "jpeg")) return "image/jpeg";
  if (iequals(ext, "heic") || iequals(ext, "heif")) return "image/heic";
  if (iequals(ext, "mp4") || iequals(ext, "m4v")) return "video/mp4";
  if (iequals(ext, "mov")) return "video/quicktime";
  if (iequals(ext, "png")) return "image/png";
  return "application/octet-stream";
}

HttpResponse build_media_response(const HttpRequest& request) {
  if (request.method == "OPTIONS") return bare_reply(204);

  const std::string path = media_file_path(request.path);
  if (path.empty() || path.find('\0') != std::string::npos) return bare_reply(404);
  // Without O_NONBLOCK a pipe's open waits for a writer, for ever if none comes; its read then
  // fails as any read at a position of a pipe does.
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return bare_reply(404);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return bare_reply(500);

  struct stat st {};
  const bool have_status = ::fstat(file.get(), &st) == 0;
  const std::uint64_t size = have_status && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return media_file_response(file.get(), size, have_status && S_ISDIR(st.st_mode), media_content_type(path),
                             request.headers);
}

HttpResponse media_file_response(int fd, std::uint64_t size, bool is_folder, std::string_view content_type,
                                 const HeaderList& headers) {
  std::optional<ByteRange> asked;
  if (const std::string* value = find_header(headers, "range")) asked = media_request_range(*value, size);

  // The web view's player takes the start of a reply plus its Content-Length for the size of
  // the media, and the reply's end for the media's end. So a reply to a request that reaches the
  // file's end (no range, or a range that runs to the end) must run to it, or the clip ends
  // early; one too long to read at once is streamed.
  ByteRange range;
  bool partial;
  if (asked) {
    // An end before the start is as unsatisfiable as a start past the end.
    if (asked->start >= size || asked->end < asked->start) return unsatisfiable(size);
    range = *asked;
    if (range.end - range.start >= kMediaChunkLimit) {
      if (range.end == size - 1 && !is_folder) return streamed_reply(fd, range, size, true, content_type);
      range.end = range.start + kMediaChunkLimit - 1;
    }
    partial = true;
  } else if (size <= kMediaWholeLimit) {
    range = ByteRange{0, size == 0 ? 0 : size - 1};
    partial = false;
  } else {
    if (is_folder) return bare_reply(500);
    return streamed_reply(fd, ByteRange{0, size - 1}, size, false, content_type);
  }

  const std::uint64_t length = size == 0 ? 0 : range.end - range.start + 1;
  HttpResponse reply = bare_reply(partial ? 206 : 200);
  // A folder opens but cannot be read; some file systems give it a size of 0, so say so here
  // rather than trust the read to fail.
  if (is_folder) return bare_reply(500);
  Result<Body> read = read_at(fd, range.start, length);
  if (!read.ok()) return bare_reply(500);
  reply.body = std::move(read.value());

  const std::uint64_t got = reply.body.size();
  std::uint64_t total = size;
  if (got < length) {
    // The file shrank since it was measured: describe what the read found, never a range that
    // ends before it starts. Its size now, but no less than the read has seen.
    struct stat now {};
    const std::uint64_t found = range.start + got;
    total = ::fstat(fd, &now) == 0 && now.st_size > 0 ? static_cast<std::uint64_t>(now.st_size) : 0;
    total = got == 0 ? std::min(total, range.start) : std::max(total, found);
    if (partial && got == 0) return unsatisfiable(total);
  }
  reply.headers.emplace_back("Content-Type", std::string(content_type));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  reply.headers.emplace_back("Content-Length", std::to_string(got));
  if (partial)
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                    std::to_string(range.start + got - 1) + "/" +
                                                    std::to_string(total));
  return reply;
}

void serve_media_request(const HttpRequest& request, const HttpResponder& respond, MediaBuilder build) {
  // Whatever goes wrong in here fails this one request: an exception left to leave the thread
  // would end the whole app.
  try {
    HttpResponse reply;
    try {
      reply = build(request);
    } catch (...) {
      reply = bare_reply(500);
    }
    respond(std::move(reply));
  } catch (...) {
    // Not even the failure could be handed over; the request is left to the web view's timeout.
  }
}

void media_scheme_handler(HttpRequest request, const HttpResponder& respond) {
  try {
    run_blocking([request = std::move(request), respond] { serve_media_request(request, respond); });
  } catch (const std::bad_alloc&) {
    // No room to queue it: answer at once rather than leave the request hanging.
    respond(bare_reply(500));
  }
}

}  // namespace vantrel
