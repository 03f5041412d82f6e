// The media scheme's replies: Range rules, headers, limits, files that change under the read.
#include "media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "url_encoding.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// 1 MiB, 1048576 bytes.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

const char* const kAcao = "Access-Control-Allow-Origin";
const char* const kAcah = "Access-Control-Allow-Headers";
const char* const kAceh = "Access-Control-Expose-Headers";

// The cross-origin headers that start every reply, successful or not, in this order. The tests
// compare header lists in order, so the order counts.
HeaderList cors() { return {{kAcao, "*"}, {kAcah, "Range"}, {kAceh, "Content-Range, Content-Length, Accept-Ranges"}}; }

// The byte at offset i of every written (not sparse) fixture file.
std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 131 + 7) % 251); }

// A media URL path naming file, as the page makes it.
std::string url_path_of(const std::string& file) { return "/" + testing::encode_component(file); }

struct FixtureFile {
  std::string name;
  std::uint64_t size;
  bool sparse;  // all zeros, made with ftruncate
};

// One folder (with a space in its name) of files whose bytes are known.
class MediaFolder {
 public:
  MediaFolder() {
    std::string templ = (fs::temp_directory_path() / "vantrel media XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
    // Sizes are picked around the limits: 64 MiB exactly and one byte more, 67 MiB + 7 for
    // streaming, 1.5 MiB (1572864) for reads in parts, and an empty file.
    files_ = {
        // clang-format off
        {"Clip 1.MP4", 50, false},       {"still.ARW", 20, false},
        {"empty.mov", 0, false},         {"ten-million.mp4", 10'000'000, false},
        {"whole.mov", 64 * kMiB, true},   {"over.mov", 64 * kMiB + 1, true},
        {"long.mp4", 67 * kMiB + 7, false}, {"one and a half.jpg", 3 * kMiB / 2, false},
        // clang-format on
    };
    for (const auto& f : files_) write(f);
    // A folder named like a video, for the case where the path is no regular file.
    fs::create_directory(fs::path(dir_) / "folder.mp4");
  }
  ~MediaFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // The bytes a fixture file holds from start: zeros for a sparse file, pattern(start + i)
  // otherwise. For example, bytes("Clip 1.MP4", 5, 2) is {160, 40}. An unknown name fails the test
  // and gives an empty Body.
  Body bytes(const std::string& name, std::uint64_t start, std::uint64_t length) const {
    for (const auto& f : files_)
      if (f.name == name) {
        Body out(length, 0);
        if (!f.sparse)
          for (std::uint64_t i = 0; i < length; ++i) out[i] = pattern(start + i);
        return out;
      }
    ADD_FAILURE() << "no fixture file " << name;
    return {};
  }

 private:
  // Sparse files are only extended with ftruncate, so the 64 MiB files cost no writes. The others
  // are written in a single write, and a short write fails the assertion. An ASSERT here only
  // returns from write, not from the test.
  void write(const FixtureFile& f) {
    const int fd = ::open(path(f.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (f.sparse) {
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(f.size)), 0);
    } else {
      std::vector<std::uint8_t> data(f.size);
      for (std::uint64_t i = 0; i < f.size; ++i) data[i] = pattern(i);
      ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
  }

  std::string dir_;
  std::vector<FixtureFile> files_;
};

class MediaServer : public ::testing::Test {
 protected:
  // The folder is made once for the whole suite, so the 64 MiB and 67 MiB files are written only
  // once.
  static void SetUpTestSuite() { folder_ = new MediaFolder; }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // range_name sets the header's spelling. It defaults to lower case, so a case can check the name
  // is matched in any case. The Accept header is there so the server meets an unrelated header it
  // has to ignore.
  static HttpResponse get(const std::string& url_path, const std::optional<std::string>& range = std::nullopt,
                          const std::string& method = "GET", const std::string& range_name = "range") {
    HttpRequest request{method, "media://localhost" + url_path, url_path, {{"Accept", "*/*"}}};
    if (range) request.headers.emplace_back(range_name, *range);
    return build_media_response(request);
  }

  static MediaFolder* folder_;
};
MediaFolder* MediaServer::folder_ = nullptr;

// A successful reply's headers in order: the cross-origin ones, then Content-Type, Accept-Ranges,
// Content-Length and, for a 206, Content-Range.
HeaderList success_headers(const std::string& type, std::uint64_t length, std::optional<std::string> content_range) {
  HeaderList h = cors();
  h.emplace_back("Content-Type", type);
  h.emplace_back("Accept-Ranges", "bytes");
  h.emplace_back("Content-Length", std::to_string(length));
  if (content_range) h.emplace_back("Content-Range", *content_range);
  return h;
}

// Every part of a stream, read to its end; empty when a part fails.
Body drain(BodyStream& stream) {
  Body all;
  // Stops at the first nullopt or the first empty part, whichever comes first.
  for (std::optional<Body> part; (part = stream.next()) && !part->empty();)
    all.insert(all.end(), part->begin(), part->end());
  return all;
}

HeaderList failure_headers(std::optional<std::string> content_range = std::nullopt) {
  HeaderList h = cors();
  if (content_range) h.emplace_back("Content-Range", *content_range);
  return h;
}

// ---- Reads of a file: status, every header in order, and the body bytes ------------------------

struct ReadCase {
  const char* label;
  const char* file;
  std::optional<std::string> range;
  int status;
  // The offset the expected body starts at, checked against MediaFolder::bytes.
  std::uint64_t start;   // first byte of the body
  std::uint64_t length;  // body length
  std::optional<std::string> content_range;
  // Left null for a 416, which has no Content-Type.
  const char* type;
  const char* method = "GET";
  const char* range_name = "range";
};

TEST_F(MediaServer, ServesBytesRangesAndHeadersInOrder) {
  // A range is cut to 4 MiB (4194304 bytes) only when it ends before the file's last byte. For
  // example, bytes=5000000-9999998 becomes 5000000 + 4194304 - 1 = 9194303. A range reaching or
  // passing the last byte, an open one, or a suffix is sent to the file's end.
  const ReadCase cases[] = {
      // 50-byte file with a space in its name and an upper-case extension.
      {"no range", "Clip 1.MP4", std::nullopt, 200, 0, 50, std::nullopt, "video/mp4"},
      {"HEAD reads like GET", "Clip 1.MP4", std::nullopt, 200, 0, 50, std::nullopt, "video/mp4", "HEAD"},
      {"POST reads like GET", "Clip 1.MP4", "bytes=5-9", 206, 5, 5, "bytes 5-9/50", "video/mp4", "POST"},
      {"lower-case options is a read", "Clip 1.MP4", std::nullopt, 200, 0, 50, std::nullopt, "video/mp4", "options"},
      {"range end cut to the file", "Clip 1.MP4", "bytes=0-99", 206, 0, 50, "bytes 0-49/50", "video/mp4"},
      {"suffix longer than the file", "Clip 1.MP4", "bytes=-100", 206, 0, 50, "bytes 0-49/50", "video/mp4"},
      {"suffix", "Clip 1.MP4", "bytes=-10", 206, 40, 10, "bytes 40-49/50", "video/mp4"},
      {"open end", "Clip 1.MP4", "bytes=10-", 206, 10, 40, "bytes 10-49/50", "video/mp4"},
      {"last byte", "Clip 1.MP4", "bytes=49-49", 206, 49, 1, "bytes 49-49/50", "video/mp4"},
      {"spaces after = and at the end", "Clip 1.MP4", "bytes= 5-9 ", 206, 5, 5, "bytes 5-9/50", "video/mp4"},
      {"tabs trimmed", "Clip 1.MP4", "bytes=\t5-9\t", 206, 5, 5, "bytes 5-9/50", "video/mp4"},
      {"plus signs", "Clip 1.MP4", "bytes=+5-+9", 206, 5, 5, "bytes 5-9/50", "video/mp4"},
      {"first of several ranges", "Clip 1.MP4", "bytes=0-9, 20-29", 206, 0, 10, "bytes 0-9/50", "video/mp4"},
      {"header name in any case", "Clip 1.MP4", "bytes=5-9", 206, 5, 5, "bytes 5-9/50", "video/mp4", "GET", "RaNgE"},
      // Headers that break a rule are ignored: the whole file is sent.
      {"space inside", "Clip 1.MP4", "bytes=5 - 9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"capital unit", "Clip 1.MP4", "Bytes=5-9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"space before =", "Clip 1.MP4", "bytes =5-9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"stray character", "Clip 1.MP4", "bytes=5-9x", 200, 0, 50, std::nullopt, "video/mp4"},
      {"dash alone", "Clip 1.MP4", "bytes=-", 200, 0, 50, std::nullopt, "video/mp4"},
      {"no dash", "Clip 1.MP4", "bytes=5", 200, 0, 50, std::nullopt, "video/mp4"},
      {"nothing after =", "Clip 1.MP4", "bytes=", 200, 0, 50, std::nullopt, "video/mp4"},
      {"empty first range", "Clip 1.MP4", "bytes=,5-9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"two plus signs", "Clip 1.MP4", "bytes=++5-9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"plus alone", "Clip 1.MP4", "bytes=+-9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"last part starts with -", "Clip 1.MP4", "bytes=5--9", 200, 0, 50, std::nullopt, "video/mp4"},
      {"overflow", "Clip 1.MP4", "bytes=18446744073709551616-", 200, 0, 50, std::nullopt, "video/mp4"},
      {"control character", "Clip 1.MP4", "bytes=5-9\r", 200, 0, 50, std::nullopt, "video/mp4"},
      {"byte above 0x7E", "Clip 1.MP4", "bytes=5-9\x7F", 200, 0, 50, std::nullopt, "video/mp4"},
      {"non-ASCII byte", "Clip 1.MP4", "bytes=5-9\xC3\xA9", 200, 0, 50, std::nullopt, "video/mp4"},
      // Unsatisfiable ranges.
      {"empty suffix", "Clip 1.MP4", "bytes=-0", 416, 0, 0, "bytes */50", nullptr},
      {"start at the size", "Clip 1.MP4", "bytes=50-", 416, 0, 0, "bytes */50", nullptr},
      {"largest start", "Clip 1.MP4", "bytes=18446744073709551615-", 416, 0, 0, "bytes */50", nullptr},
      {"end before start", "Clip 1.MP4", "bytes=9-5", 416, 0, 0, "bytes */50", nullptr},
      // Raw photos have no type of their own.
      {"raw photo", "still.ARW", std::nullopt, 200, 0, 20, std::nullopt, "application/octet-stream"},
      // Empty file.
      {"empty, no range", "empty.mov", std::nullopt, 200, 0, 0, std::nullopt, "video/quicktime"},
      {"empty, open range", "empty.mov", "bytes=0-", 416, 0, 0, "bytes */0", nullptr},
      {"empty, suffix", "empty.mov", "bytes=-5", 416, 0, 0, "bytes */0", nullptr},
      // Partial replies are cut to 4 kMiB, but for those that run to the file's end.
      {"range from the start capped", "ten-million.mp4", "bytes=0-8999999", 206, 0, 4 * kMiB,
       "bytes 0-4194303/10000000", "video/mp4"},
      {"range from the middle capped", "ten-million.mp4", "bytes=5000000-9999998", 206, 5000000, 4 * kMiB,
       "bytes 5000000-9194303/10000000", "video/mp4"},
      {"open range runs to the end", "ten-million.mp4", "bytes=0-", 206, 0, 10'000'000, "bytes 0-9999999/10000000",
       "video/mp4"},
      {"range to the last byte runs to it", "ten-million.mp4", "bytes=5000000-9999999", 206, 5000000, 5'000'000,
       "bytes 5000000-9999999/10000000", "video/mp4"},
      {"range past the end runs to the end", "ten-million.mp4", "bytes=1000000-99999999", 206, 1000000, 9'000'000,
       "bytes 1000000-9999999/10000000", "video/mp4"},
      {"long suffix", "ten-million.mp4", "bytes=-6000000", 206, 4000000, 6'000'000, "bytes 4000000-9999999/10000000",
       "video/mp4"},
      {"tail", "ten-million.mp4", "bytes=9999990-", 206, 9999990, 10, "bytes 9999990-9999999/10000000", "video/mp4"},
      {"whole below the limit", "ten-million.mp4", std::nullopt, 200, 0, 10'000'000, std::nullopt, "video/mp4"},
      // Between one and two of the parts a read is shared out in: read as one, to its end.
      {"whole, one part and a half", "one and a half.jpg", std::nullopt, 200, 0, 3 * kMiB / 2, std::nullopt,
       "image/jpeg"},
      {"range of one part and a half", "one and a half.jpg", "bytes=0-", 206, 0, 3 * kMiB / 2,
       "bytes 0-1572863/1572864", "image/jpeg"},
      // The 64 kMiB boundary for whole replies.
      {"exactly 64 kMiB is sent whole", "whole.mov", std::nullopt, 200, 0, 64 * kMiB, std::nullopt, "video/quicktime"},
      {"one byte more: still whole", "over.mov", std::nullopt, 200, 0, 64 * kMiB + 1, std::nullopt, "video/quicktime"},
      {"last byte of the large file", "over.mov", "bytes=67108864-", 206, 67108864, 1,
       "bytes 67108864-67108864/67108865", "video/quicktime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResponse r = get(url_path_of(folder_->path(c.file)), c.range, c.method, c.range_name);
    EXPECT_EQ(r.status, c.status);
    // A 416 carries only the cross-origin headers and Content-Range, and no body.
    if (c.status == 416) {
      EXPECT_EQ(r.headers, failure_headers(c.content_range));
      EXPECT_TRUE(r.body.empty());
      continue;
    }
    EXPECT_EQ(r.headers, success_headers(c.type, c.length, c.content_range));
    // Large replies come as a stream with an empty body, so the stream is read out to compare.
    const Body body = r.stream ? drain(*r.stream) : r.body;
    ASSERT_EQ(body.size(), c.length);
    // EXPECT_TRUE keeps a failure from printing bodies that may be 64 MiB long.
    EXPECT_TRUE(body == folder_->bytes(c.file, c.start, c.length));
  }
}

// ---- Files too large to read at once -------------------------------------------------------------

TEST_F(MediaServer, ALargeFileWithoutARangeIsStreamedWholeInBoundedParts) {
  const std::uint64_t size = 67 * kMiB + 7;
  const std::string clip = url_path_of(folder_->path("long.mp4"));
  // Each variant, including HEAD and an ignored Range header, gets a stream of the whole file
  // instead of an in-memory body.
  for (const auto& [label, range, method] : {std::tuple{"no range", std::optional<std::string>{}, "GET"},
                                             std::tuple{"ignored range", std::optional<std::string>{"bytes=5"}, "GET"},
                                             std::tuple{"HEAD", std::optional<std::string>{}, "HEAD"}}) {
    SCOPED_TRACE(label);
    const HttpResponse r = get(clip, range, method);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, success_headers("video/mp4", size, std::nullopt));
    EXPECT_TRUE(r.body.empty());
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(r.stream->length(), size);
  }

  // Read on: every part bounded and in order, the whole equal to the file, then nothing more.
  const HttpResponse r = get(clip);
  ASSERT_TRUE(r.stream);
  std::uint64_t at = 0;
  std::size_t parts = 0;
  for (;;) {
    std::optional<Body> part = r.stream->next();
    ASSERT_TRUE(part.has_value()) << "at " << at;
    if (part->empty()) break;
    ASSERT_LE(part->size(), kMediaStreamPart);
    ASSERT_LE(at + part->size(), size);
    ASSERT_TRUE(*part == folder_->bytes("long.mp4", at, part->size())) << "part at " << at;
    at += part->size();
    ++parts;
  }
  EXPECT_EQ(at, size);
  // Bounded parts mean at least size / kMediaStreamPart of them.
  EXPECT_GE(parts, size / kMediaStreamPart);
  const std::optional<Body> after = r.stream->next();
  // Past the end, next keeps answering with an empty part rather than failing.
  EXPECT_TRUE(after.has_value() && after->empty());

  // A range that ends before the file does keeps to its bounded partial reply; one that runs to
  // the end is streamed to it, from its start.
  const HttpResponse ranged = get(clip, "bytes=0-8388607");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_FALSE(ranged.stream);
  EXPECT_EQ(ranged.body.size(), kMediaChunkLimit);
  // An open range from 1000 is streamed. The size is 67 × 1048576 + 7 = 70254599, so the reply has
  // Content-Length 70253599 and Content-Range bytes 1000-70254598/70254599.
  const HttpResponse rest = get(clip, "bytes=1000-");
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.headers, success_headers("video/mp4", size - 1000,
                                          "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size)));
  ASSERT_TRUE(rest.stream);
  std::optional<Body> first = rest.stream->next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(*first == folder_->bytes("long.mp4", 1000, kMediaStreamPart));
}

TEST_F(MediaServer, AStreamOfAFileThatShrankFailsRatherThanFallShort) {
  // ten-million.mp4, answered as if it had measured 100 MiB: the parts end inside the fifth.
  const int fd = ::open(folder_->path("ten-million.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor says the file measured 100 MiB, and the stream's length keeps that figure.
  const HttpResponse r = media_file_response(fd, 100 * kMiB, false, "video/mp4", {});
  ::close(fd);  // the stream reads from a descriptor of its own
  ASSERT_TRUE(r.stream);
  EXPECT_EQ(r.stream->length(), 100 * kMiB);
  std::uint64_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::optional<Body> part = r.stream->next();
    ASSERT_TRUE(part.has_value());
    ASSERT_EQ(part->size(), kMediaStreamPart);
    EXPECT_TRUE(*part == folder_->bytes("ten-million.mp4", at, kMediaStreamPart));
    at += part->size();
  }
  // The fifth call reaches the real end of the file and fails with nullopt, rather than giving a
  // short part that would leave the body short of its announced length.
  EXPECT_FALSE(r.stream->next().has_value());
}

// ---- Methods, paths and failures -----------------------------------------------------------------

TEST_F(MediaServer, AnswersFailuresWithOnlyTheCrossOriginHeaders) {
  const std::string clip = url_path_of(folder_->path("Clip 1.MP4"));
  const struct {
    const char* label;
    std::string url_path;
    std::string method;
    int status;
  } cases[] = {
      {"OPTIONS on a file", clip, "OPTIONS", 204},
      {"OPTIONS on a missing file", url_path_of(folder_->path("nothing here.mp4")), "OPTIONS", 204},
      {"missing file", url_path_of(folder_->path("nothing here.mp4")), "GET", 404},
      {"empty path", "/", "GET", 404},
      {"no path at all", "", "GET", 404},
      {"NUL inside the path", clip + "%00.txt", "GET", 404},
      {"folder", url_path_of(folder_->path("folder.mp4")), "GET", 500},
      {"folder, HEAD", url_path_of(folder_->path("folder.mp4")), "HEAD", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpResponse r = get(c.url_path, std::nullopt, c.method);
    EXPECT_EQ(r.status, c.status);
    // Every failure carries exactly the cross-origin headers and no body.
    EXPECT_EQ(r.headers, cors());
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(MediaServer, APipeWithoutAWriterIsAnsweredAtOnce) {
  const std::string pipe = folder_->path("pipe.mp4");
  // A FIFO under a media name. Opening it for reading blocks until a writer comes.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A writer comes only after a while, so that a server waiting for one in its open ends and the
  // test fails rather than hangs.
  auto writer_came = std::make_shared<std::atomic<bool>>(false);
  std::thread late([writer_came, pipe] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    *writer_came = true;
    // Each open lets one reader waiting in its own open go on; it fails once the pipe is gone.
    for (int w; (w = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC)) >= 0;) ::close(w);
  });
  // It measures 0 bytes, so it is answered as an empty file is.
  const HttpResponse ranged = get(url_path_of(pipe), "bytes=0-15");
  const HttpResponse whole = get(url_path_of(pipe));
  // Both replies came before the writer, so the server did not wait in open for one.
  EXPECT_FALSE(*writer_came);
  EXPECT_EQ(ranged.status, 416);
  EXPECT_EQ(ranged.headers, failure_headers("bytes */0"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers, success_headers("video/mp4", 0, std::nullopt));
  EXPECT_TRUE(ranged.body.empty() && whole.body.empty());
  ::unlink(pipe.c_str());
  late.detach();  // ends with the test process
}

TEST_F(MediaServer, HeadAnswersExactlyLikeGet) {
  const std::string clip = url_path_of(folder_->path("Clip 1.MP4"));
  for (const auto& range : {std::optional<std::string>{}, std::optional<std::string>{"bytes=3-7"},
                            std::optional<std::string>{"bytes=-0"}}) {
    // Covers no range, a satisfiable range and an unsatisfiable one (416). HEAD must match GET in
    // status, headers and body.
    const HttpResponse head = get(clip, range, "HEAD"), got = get(clip, range, "GET");
    EXPECT_EQ(head.status, got.status);
    EXPECT_EQ(head.headers, got.headers);
    EXPECT_EQ(head.body, got.body);
  }
}

TEST_F(MediaServer, FindsTheFileWhateverTheSpellingOfItsUrl) {
  const std::string file = folder_->path("Clip 1.MP4");
  std::string lower_hex = url_path_of(file);
  // Lower-cases the second hex digit after each '%': "%2F" becomes "%2f".
  for (std::size_t i = 0; i + 2 < lower_hex.size(); ++i)
    if (lower_hex[i] == '%') lower_hex[i + 2] = static_cast<char>(std::tolower(lower_hex[i + 2]));
  // The canonical path, extra leading slashes and lower-case escapes must all find the same file.
  for (const std::string& url_path : {url_path_of(file), "///" + url_path_of(file).substr(1), lower_hex}) {
    SCOPED_TRACE(url_path);
    const HttpResponse r = get(url_path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, folder_->bytes("Clip 1.MP4", 0, 50));
  }
  // Without an encoded leading "/" the path is relative to the working directory.
  const std::string relative = fs::relative(file, fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  // An unencoded relative path after the leading "/" is read from the working directory.
  EXPECT_EQ(get("/" + relative).status, 200);
  EXPECT_EQ(get(url_path_of(relative)).body, folder_->bytes("Clip 1.MP4", 0, 50));
}

// ---- A file that shrinks between its measuring and its read -------------------------------------

TEST_F(MediaServer, AFileThatShrankIsDescribedByWhatTheReadFound) {
  // Clip 1.MP4 holds 50 bytes; it is answered as if it had measured 4096 before the read.
  const int fd = ::open(folder_->path("Clip 1.MP4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int empty = ::open(folder_->path("empty.mov").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(empty, 0);
  // ten-million.mp4, answered as if it had measured 16 MiB: a chunk read in parts ends inside one.
  const int big = ::open(folder_->path("ten-million.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(big, 0);
  // Each case passes media_file_response a measured size larger than the file now holds (4096 by
  // default). The reply must describe what the read actually found.
  const struct {
    const char* label;
    int fd;
    std::optional<std::string> range;
    int status;
    std::uint64_t start, length;
    std::optional<std::string> content_range;
    const char* file = "Clip 1.MP4";
    std::uint64_t measured = 4096;
  } cases[] = {
      {"range from the middle", fd, "bytes=10-", 206, 10, 40, "bytes 10-49/50"},
      {"range past the new end", fd, "bytes=100-", 416, 0, 0, "bytes */50"},
      {"range from the start of an emptied file", empty, "bytes=0-", 416, 0, 0, "bytes */0"},
      {"no range", fd, std::nullopt, 200, 0, 50, std::nullopt},
      {"no range, emptied", empty, std::nullopt, 200, 0, 0, std::nullopt},
      {"a chunk that ends in its second part", big, "bytes=8000000-12194303", 206, 8'000'000, 2'000'000,
       "bytes 8000000-9999999/10000000", "ten-million.mp4", 16 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HeaderList headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    // The header is passed directly, skipping the URL decoding that get does.
    const HttpResponse r = media_file_response(c.fd, c.measured, false, "video/mp4", headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 416) {
      EXPECT_EQ(r.headers, failure_headers(c.content_range));
      EXPECT_TRUE(r.body.empty());
      continue;
    }
    EXPECT_EQ(r.headers, success_headers("video/mp4", c.length, c.content_range));
    EXPECT_TRUE(r.body == folder_->bytes(c.file, c.start, c.length));
  }
  ::close(fd);
  ::close(empty);
  ::close(big);
}

// ---- Path decoding -------------------------------------------------------------------------------

TEST(MediaFilePath, DecodesPercentEscapesAndRepairsUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The leading "/" is dropped and "%2F" decodes to "/". A '+' stays as it is, and a malformed
  // escape stays literal. Decoding happens once, so "%2541" gives "%41". Invalid UTF-8 is replaced
  // with U+FFFD: a cut sequence gives one, and overlong, surrogate or out-of-range bytes give one
  // per byte.
  const struct {
    const char* url_path;
    std::string file;
  } cases[] = {
      // clang-format off
      {"/%2FUsers%2Fme%2FClip%201.MP4", "/Users/me/Clip 1.MP4"},
      {"/%2fa%2fb", "/a/b"},
      {"//%2Fa", "/a"},
      {"/a+b", "a+b"},
      {"/100%", "100%"},
      {"/%4", "%4"},
      {"/%zz%2", "%zz%2"},
      {"/%2541", "%41"},  // decoded once only
      {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"/%F0%9F%8E%A5", "\xF0\x9F\x8E\xA5"},
      {"/a%FFb", "a" + fffd + "b"},
      {"/%C3", fffd},
      {"/%E2%82x", fffd + "x"},       // a cut sequence is one replacement
      {"/%C0%AF", fffd + fffd},       // overlong
      {"/%ED%A0%80", fffd + fffd + fffd},  // surrogate
      {"/%F4%90%80%80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"/%00", std::string(1, '\0')},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    EXPECT_EQ(media_file_path(c.url_path), c.file);
  }
}

// ---- Content types -------------------------------------------------------------------------------

TEST(MediaContentType, GoesByTheLastExtensionInAnyCase) {
  // The type comes from the last extension of the last path component, in any case. A leading dot,
  // an empty extension and a dot in a folder name all give application/octet-stream.
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      // clang-format off
      {"/a/b.jpg", "image/jpeg"},         {"/a/b.JPEG", "image/jpeg"},   {"/a/b.heic", "image/heic"},
      {"/a/b.HeIf", "image/heic"},        {"/a/b.mp4", "video/mp4"},     {"/a/b.M4V", "video/mp4"},
      {"/a/b.MOV", "video/quicktime"},    {"/a/b.png", "image/png"},     {"/a/b.ARW", "application/octet-stream"},
      {"/a/b.CR3", "application/octet-stream"}, {"/a/noext", "application/octet-stream"},
      {"/a/.mp4", "application/octet-stream"},  // a leading dot is no extension
      {"/a/.hidden.jpg", "image/jpeg"},   {"/a/b.tar.mov", "video/quicktime"},
      {"/a/b.", "application/octet-stream"},    {"/d.mp4/clip", "application/octet-stream"},
      {"clip.png", "image/png"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_content_type(c.path), c.type);
  }
}

// ---- The scheme handler --------------------------------------------------------------------------

TEST_F(MediaServer, SchemeHandlerReturnsBeforeServingOnAnotherThread) {
  std::promise<void> returned;
  // Shared so the responder can hold a copy and wait on it.
  std::shared_future<void> handler_returned = returned.get_future().share();
  std::promise<std::pair<HttpResponse, bool>> answered;
  const auto caller = std::this_thread::get_id();
  const std::string url_path = url_path_of(folder_->path("Clip 1.MP4"));

  // If the handler called the responder before returning, the responder would wait out its 5
  // seconds and then record after_return as false.
  media_scheme_handler(HttpRequest{"GET", "media://localhost" + url_path, url_path, {{"Range", "bytes=1-2"}}},
                       [&, handler_returned](HttpResponse r) {
                         // Blocks an inline server forever (bounded here), never a threaded one.
                         const bool after_return =
                             handler_returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                         // True only if the reply came after the handler returned and on a thread
                         // other than the caller's.
                         answered.set_value({std::move(r), after_return && std::this_thread::get_id() != caller});
                       });
  // Set only once the handler has returned, which is what releases the responder.
  returned.set_value();
  auto future = answered.get_future();
  // A bounded wait, so a responder that is never called fails the test rather than hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [reply, off_thread] = future.get();
  EXPECT_TRUE(off_thread);
  EXPECT_EQ(reply.status, 206);
  // The 2 bytes at offsets 1 and 2 of the clip.
  EXPECT_EQ(reply.body, folder_->bytes("Clip 1.MP4", 1, 2));
}

}  // namespace
}  // namespace vantrel
