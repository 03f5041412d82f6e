// The media server and odd file names: a file whose name is not UTF-8 is served through the URL
// of its text; and a request whose reply cannot be built fails alone.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "media/media.h"
#include "url_encoding.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

class OddNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vantrel-odd-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string put(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
    return path;
  }
  static HttpResponse get_text(const std::string& path_text) {
    const std::string url_path = "/" + testing::encode_component(path_text);
    return build_media_response(HttpRequest{"GET", "media://localhost" + url_path, url_path, {}});
  }
  std::string dir_;
};

TEST_F(OddNames, EachFileIsServedThroughTheUrlOfItsText) {
  // Shortened to U+FFFD these would all be one name; each has a text of its own.
  const std::string names[] = {"clip\xFF.mp4", "clip" + kFffd + ".mp4", "clip" + path_to_text("\xFF") + ".mp4",
                               "caf\xE9 \xC3.jpg"};
  for (const std::string& name : names) put(name, "bytes of " + name);
  for (const std::string& name : names) {
    SCOPED_TRACE(path_to_text(name));
    const HttpResponse r = get_text(path_to_text(dir_ + "/" + name));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "bytes of " + name);
  }
  // The text of another name, or the name's lossy form, finds nothing.
  EXPECT_EQ(get_text(dir_ + "/clip" + kFffd + kFffd + ".mp4").status, 404);
  EXPECT_EQ(get_text(dir_ + "/caf" + kFffd + " " + kFffd + ".jpg").status, 404);
}

TEST(MediaFilePath, ReadsThePathTextOfTheDecodedUrl) {
  const struct {
    const char* url_path;
    std::string file;
  } cases[] = {
      // 0xFF: U+FFFD, then the digits 1 0 0 2 (U+2061 U+2060 U+2060 U+2062).
      {"/%2Fa%2Fclip%EF%BF%BD%E2%81%A1%E2%81%A0%E2%81%A0%E2%81%A2.mp4", "/a/clip\xFF.mp4"},
      {"/%2Fa%2F%EF%BF%BD%E2%81%A0%E2%81%A0%E2%81%A0%E2%81%A0", "/a/\x80"},
      {"/%2Fa%2F%EF%BF%BD.mp4", "/a/" + kFffd + ".mp4"},  // a real U+FFFD stays
      {"/%EF%BF%BD%EF%BF%BD%E2%81%A1%E2%81%A0%E2%81%A0%E2%81%A2", kFffd + "\xFF"},
      {"/%FF%E2%81%A0%E2%81%A0%E2%81%A0%E2%81%A0", "\x80"},  // raw bytes are first read as text, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_path);
    EXPECT_EQ(media_file_path(c.url_path), c.file);
  }
}

HttpResponse throws_runtime_error(const HttpRequest&) { throw std::runtime_error("no luck"); }
HttpResponse throws_bad_alloc(const HttpRequest&) { throw std::bad_alloc(); }
HttpResponse throws_other(const HttpRequest&) { throw 7; }

TEST_F(OddNames, ARequestWhoseReplyCannotBeBuiltFailsAloneWith500) {
  const std::string file = put("clip.mp4", "0123456789");
  const std::string url_path = "/" + testing::encode_component(file);
  for (MediaBuilder failing : {throws_runtime_error, throws_bad_alloc, throws_other}) {
    std::promise<HttpResponse> answered;
    serve_media_request(
        HttpRequest{"GET", "", url_path, {}}, [&](HttpResponse r) { answered.set_value(std::move(r)); }, failing);
    const HttpResponse r = answered.get_future().get();
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.empty());
  }
  // A responder that throws is kept inside the request too.
  serve_media_request(HttpRequest{"GET", "", url_path, {}},
                      [](const HttpResponse&) { throw std::runtime_error("gone"); });
  // And the next request is served as usual.
  std::promise<HttpResponse> next;
  serve_media_request(HttpRequest{"GET", "", url_path, {}}, [&](HttpResponse r) { next.set_value(std::move(r)); });
  const HttpResponse r = next.get_future().get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "0123456789");
}

}  // namespace
}  // namespace vantrel
