// The loopback media listener over real sockets on 127.0.0.1: what it serves, its key, its
// address, and clients that leave or come many at once.
#include "shell/loopback.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "main_loop_thread.h"
#include "media/media.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::BaseUrl;
using testing::ClientReply;
using testing::encode_component;
using testing::LoopbackClient;
using testing::MainLoopThread;

// Starts a mirror for handler on the shared loop thread and parses the URL it gives back. On a
// malformed URL it records a failure and returns a default BaseUrl, so the calling test goes on
// but its requests cannot match the key.
BaseUrl start_mirror(SchemeHandler handler) {
  // The lambda initialises a function-local static, so the log setting is applied once per
  // process, on the first mirror started.
  static const bool criticals_fatal = [] {
    // A misused libsoup call (say, on a message whose client has gone) logs a critical: fail on it.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
  }();
  (void)criticals_fatal;
  // The mirror is created on the loop thread, which handles its sockets; run blocks until the URL
  // is back.
  const std::string url =
      MainLoopThread::instance().run([&] { return shell::gtk::start_loopback_mirror(std::move(handler)); });
  const auto base = BaseUrl::parse(url);
  // The path must be at least "/", one key character and "/", and end in "/". With that, key_of
  // can strip one character at each end and requests can append an encoded file name to it.
  if (!base || base->path.size() < 3 || base->path.back() != '/') {
    ADD_FAILURE() << "unexpected base URL \"" << url << "\"";
    return {};
  }
  return *base;
}

// Drops the leading and trailing slash: a path "/abc/" gives "abc".
std::string key_of(const BaseUrl& base) { return base.path.substr(1, base.path.size() - 2); }

// Byte i is (i * 131 + seed) % 251, so different seeds give different files. With seed 7: byte 0
// is 7, byte 1 is 138, byte 2 is 18.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// A temporary folder with a space in its name, so every file path it gives needs percent-encoding
// in a URL. It is removed with its contents when the object goes.
class Folder {
 public:
  Folder() {
    std::string templ = (fs::temp_directory_path() / "vantrel loopback XXXXXX").string();
    // mkdtemp fills in the XXXXXX of templ in place and creates the folder.
    dir_ = ::mkdtemp(templ.data());
  }
  ~Folder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }
  std::string add(const std::string& name, const std::string& contents) {
    std::string p = (fs::path(dir_) / name).string();
    // The unnamed ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  // Only builds the path. Nothing is created, which is how the tests name missing files.
  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

 private:
  std::string dir_;
};

// ---- Serving through the key ---------------------------------------------------------------------

TEST(LoopbackMirror, ServesWhatTheMediaServerAnswers) {
  Folder folder;
  // 1000 bytes under a name with a space and an upper-case extension.
  const std::string clip = folder.add("Clip 1.MP4", pattern_bytes(1000, 7));
  // A UTF-8 name with non-ASCII letters, to check its encoding passes through the mirror.
  const std::string photo = folder.add("\xC3\xA9t\xC3\xA9.JPG", pattern_bytes(300, 11));
  // A folder, so the handler is asked to serve something that is not a regular file.
  fs::create_directory(folder.path("folder"));
  const BaseUrl base = start_mirror(media_scheme_handler);

  const struct {
    const char* label;
    std::string file;
    const char* method;
    std::optional<std::string> range;
  } cases[] = {
      {"whole file", clip, "GET", std::nullopt},
      {"range", clip, "GET", "bytes=5-9"},
      // Headers the media server ignores but libsoup would honour if left to it.
      {"ignored range: space before =", clip, "GET", "bytes =5-9"},
      {"ignored range: no dash", clip, "GET", "bytes=5"},
      {"only the first of several ranges", clip, "GET", "bytes=0-9, 20-29"},
      {"suffix", clip, "GET", "bytes=-10"},
      {"unsatisfiable", clip, "GET", "bytes=-0"},
      {"end before start", clip, "GET", "bytes=9-5"},
      {"HEAD", clip, "HEAD", std::nullopt},
      {"HEAD of a range", clip, "HEAD", "bytes=1-2"},
      {"OPTIONS", folder.path("missing.mp4"), "OPTIONS", std::nullopt},
      {"non-ASCII name", photo, "GET", "bytes=100-"},
      {"missing file", folder.path("missing.mp4"), "GET", std::nullopt},
      {"folder", folder.path("folder"), "GET", std::nullopt},
  };
  // Each case goes through the mirror over a socket. The same request is then built directly with
  // build_media_response, and the two replies must agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LoopbackClient client(base.port);  // libsoup closes the connection after a 204
    // The path the handler receives once the mirror has stripped the key: "/" and the encoded file
    // path.
    const std::string url_path = "/" + encode_component(c.file);
    std::vector<std::pair<std::string, std::string>> extra;
    if (c.range) extra.emplace_back("Range", *c.range);
    const auto got = client.request(c.method, base.path + encode_component(c.file), extra);
    ASSERT_TRUE(got.has_value());

    // The fields are method, uri, path and headers. The uri is left empty because the media server
    // reads the path.
    HttpRequest direct{c.method, "", url_path, {}};
    if (c.range) direct.headers.emplace_back("Range", *c.range);
    const HttpResponse want = build_media_response(direct);
    EXPECT_EQ(got->status, want.status);
    // Only the headers the media server sets are compared. Any extra header libsoup adds is
    // allowed.
    for (const auto& [name, value] : want.headers) EXPECT_EQ(got->header(name), value) << name;
    // Without a Range header, the mirror must not add a Content-Range of its own.
    if (!c.range) {
      EXPECT_FALSE(got->header("Content-Range").has_value());
    }
    const std::string want_body(want.body.begin(), want.body.end());
    // build_media_response keeps the body for HEAD; on the wire the mirror must send the headers
    // alone.
    EXPECT_EQ(got->body, std::string(c.method) == "HEAD" ? "" : want_body);
  }
}

// ---- The key -------------------------------------------------------------------------------------

struct Recorder {
  // Guards seen, which the handler fills on the mirror's thread while the test reads it on its
  // own.
  std::mutex mutex;
  std::vector<HttpRequest> seen;

  // The handler captures this, so it records into this Recorder for as long as the mirror calls
  // it.
  SchemeHandler handler() {
    return [this](const HttpRequest& request, const HttpResponder& respond) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(request);
      }
      // A fixed two-byte "ok" with a matching Content-Length, so any request that reaches the
      // handler shows up as a 200.
      respond(HttpResponse{200, {{"Content-Length", "2"}}, {'o', 'k'}});
    };
  }
};

TEST(LoopbackMirror, AnswersWithoutTheRightKey404AndNeverCallsTheHandler) {
  Folder folder;
  const std::string enc = encode_component(folder.add("clip.mp4", "0123456789"));
  Recorder recorder;
  const BaseUrl base = start_mirror(recorder.handler());
  // A second mirror sharing the same recorder. Its key must differ, and must be refused by the
  // first.
  const BaseUrl other = start_mirror(recorder.handler());
  const std::string key = key_of(base);
  // The key is 32 characters, the path minus its two slashes.
  ASSERT_EQ(key.size(), 32u);
  EXPECT_NE(key, key_of(other));

  std::string flipped = key;
  // Same length, one character different: the last one flipped between '0' and '1'.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The upper-case key can only differ if the key has letters, hence this guard.
  ASSERT_NE(upper, key) << "a key of digits only cannot test letter case";

  // In order: no key, the root, the key with no file, the key one character short, one character
  // long, flipped, upper-cased, the other mirror's key, the key followed by an encoded slash, a
  // doubled leading slash, and the key behind another segment.
  const std::string refused[] = {
      "/" + enc,
      "/",
      "/" + key,
      "/" + key.substr(0, key.size() - 1) + "/" + enc,
      "/" + key + "0/" + enc,
      "/" + flipped + "/" + enc,
      "/" + upper + "/" + enc,
      "/" + key_of(other) + "/" + enc,
      "/" + key + "%2F" + enc,
      "//" + key + "/" + enc,
      "/x/" + key + "/" + enc,
  };
  for (const auto& target : refused) {
    SCOPED_TRACE(target);
    LoopbackClient client(base.port);
    const auto got = client.request("GET", target);
    ASSERT_TRUE(got.has_value());
    // Every wrong target is a 404 with an empty body.
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->body, "");
  }
  {
    std::lock_guard lock(recorder.mutex);
    // None of the refused requests may reach the handler.
    EXPECT_TRUE(recorder.seen.empty());
  }

  // With the key, the handler gets the rest of the path, still encoded, and the headers as sent.
  LoopbackClient client(base.port);
  const auto got = client.request("GET", base.path + enc, {{"Range", "bytes=1-2"}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "ok");
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.seen.size(), 1u);
  const HttpRequest& seen = recorder.seen[0];
  EXPECT_EQ(seen.method, "GET");
  // The key segment is removed, but the leading "/" stays and the percent-escapes are not decoded.
  EXPECT_EQ(seen.path, "/" + enc);
  // The uri still holds the full request path, key included.
  EXPECT_NE(seen.uri.find(base.path + enc), std::string::npos);
  bool range_passed = false;
  for (const auto& [name, value] : seen.headers) range_passed |= name == "Range" && value == "bytes=1-2";
  EXPECT_TRUE(range_passed);
}

// ---- Where it listens ----------------------------------------------------------------------------

// Local addresses (as /proc/net/tcp writes them) of the sockets listening on port.
std::vector<std::string> listening_addresses(const char* table, std::uint16_t port) {
  std::ifstream in(table);
  std::string line;
  // Skips the header line of the table.
  std::getline(in, line);  // column titles
  std::vector<std::string> found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The first four columns are the slot, the local and remote address as hex ip:port, and the
    // state.
    fields >> slot >> local >> remote >> state;
    const auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
    // The port is hex: a local field ending ":1F90" is port 8080.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) found.push_back(local.substr(0, colon));
  }
  return found;
}

TEST(LoopbackMirror, ListensOn127001Only) {
  Recorder recorder;
  const BaseUrl base = start_mirror(recorder.handler());
  // A port of 0 would mean start_mirror failed to parse the URL.
  ASSERT_NE(base.port, 0);
  const auto v4 = listening_addresses("/proc/net/tcp", base.port);
  // Exactly one IPv4 socket listens on the port.
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0], "0100007F");  // 127.0.0.1, as the kernel prints it
  // No IPv6 socket listens on it, so the listener is not on any other address.
  EXPECT_TRUE(listening_addresses("/proc/net/tcp6", base.port).empty());
}

// ---- Replies from other threads ------------------------------------------------------------------

TEST(LoopbackMirror, SurvivesAClientThatLeavesBeforeItsReply) {
  // Carries the first request's responder out of the handler, so the test can answer it after its
  // client has gone.
  std::promise<HttpResponder> held_promise;
  std::atomic<int> calls{0};
  const BaseUrl base = start_mirror([&](const HttpRequest&, HttpResponder respond) {
    // The post-increment is atomic, so only the first request is held. Every later one is answered
    // from a detached thread after the handler returns.
    if (calls++ == 0) {
      held_promise.set_value(std::move(respond));
      return;
    }
    std::thread([respond] { respond(HttpResponse{200, {{"Content-Length", "4"}}, {'n', 'e', 'x', 't'}}); }).detach();
  });

  auto held = held_promise.get_future();
  {
    LoopbackClient leaving(base.port);
    ASSERT_TRUE(leaving.send("GET", base.path + "x"));
    // Waits, for at most 5 seconds, until the handler holds the responder before the client
    // closes.
    ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }  // closed with its request unanswered
  // Gives the loop time to see the closed connection before the late reply arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const HttpResponder late = held.get();
  // The late reply comes from another thread. With criticals made fatal, any misused libsoup call
  // on the abandoned message would abort the test. The join makes sure the reply is done before
  // the next request.
  std::thread([late] { late(HttpResponse{200, {{"Content-Length", "4"}}, Body(4, 'x')}); }).join();

  LoopbackClient client(base.port);
  const auto got = client.request("GET", base.path + "y");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 200);
  // The listener still answers a new client, through the handler's second path.
  EXPECT_EQ(got->body, "next");
}

TEST(LoopbackMirror, ManyConcurrentRangeRequestsEachGetTheirOwnBytes) {
  Folder folder;
  // 1 MiB of pattern bytes, so any misplaced range shows up as wrong bytes.
  const std::string contents = pattern_bytes(1 << 20, 3);
  const std::string target_path = encode_component(folder.add("long clip.mov", contents));
  const BaseUrl base = start_mirror(media_scheme_handler);

  constexpr int kClients = 8, kEach = 32;  // within the listen backlog of 10
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&, t] {
      LoopbackClient client(base.port);
      for (int i = 0; i < kEach; ++i) {
        // Starts stay below size - 5000 and lengths below 5000, so every range fits in the file.
        // For t = 1 and i = 1: start is 7919 + 104729 = 112648, and length is 1 + 48 % 4999 = 49,
        // giving bytes=112648-112696.
        const std::size_t start = static_cast<std::size_t>((t * 7919 + i * 104729) % (contents.size() - 5000));
        const std::size_t length = 1 + static_cast<std::size_t>((t * 31 + i * 17) % 4999);
        const auto got =
            client.request("GET", base.path + target_path,
                           {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1)}});
        // A wrong status, wrong bytes or no reply simply goes uncounted, and shows in the final
        // total.
        if (got && got->status == 206 && got->body == contents.substr(start, length)) ++right;
      }
    });
  for (auto& c : clients) c.join();
  // All 8 × 32 = 256 requests, sent over one kept connection per thread, got exactly their own
  // bytes.
  EXPECT_EQ(right.load(), kClients * kEach);
}

// ---- Bodies too large to hold -------------------------------------------------------------------

TEST(LoopbackMirror, SendsALargeFileWithoutARangeWholeOnAKeptConnection) {
  Folder folder;
  // Large enough to be streamed (see kMediaWholeLimit) rather than read at once, and ending in a
  // short last part.
  const std::string contents = pattern_bytes(kMediaWholeLimit + 3 * kMediaStreamPart + 5, 9);
  const std::string target = encode_component(folder.add("long clip.mp4", contents));
  const BaseUrl base = start_mirror(media_scheme_handler);

  LoopbackClient client(base.port);
  client.set_receive_timeout(30);
  const auto got = client.request("GET", base.path + target);
  // Tells a receive timeout apart from a connection that closed before the reply was complete.
  ASSERT_TRUE(got.has_value()) << (client.timed_out() ? "timed out" : "connection ended");
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->header("Content-Length"), std::to_string(contents.size()));
  EXPECT_EQ(got->header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(got->header("Content-Range").has_value());
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print both large bodies.
  EXPECT_TRUE(got->body == contents);

  // The same connection goes on: a HEAD has the headers alone, a range its bounded part.
  const auto head = client.request("HEAD", base.path + target);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(contents.size()));
  // The same connection is still usable after the whole streamed body: a suffix range gets the
  // last 10 bytes as a 206.
  const auto tail = client.request("GET", base.path + target, {{"Range", "bytes=-10"}});
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, contents.substr(contents.size() - 10));
}

// A long body of zeros that counts its parts, and says when it is let go.
class CountedStream final : public BodyStream {
 public:
  struct Counts {
    // Counts every call to next, including the failing one and those past the end.
    std::atomic<int> parts{0};
    std::atomic<bool> released{false};
    std::atomic<int> fail_at{-1};  // the part that cannot be read, if any
  };
  // The counts are shared through a shared_ptr, so the test can read them after the mirror has
  // destroyed the stream.
  explicit CountedStream(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
  // Set when the mirror lets the stream go, which is how the tests see that a stream was dropped.
  ~CountedStream() override { counts_->released = true; }
  std::uint64_t length() const override { return kLength; }
  std::optional<Body> next() override {
    // The post-increment hands out indices 0, 1, 2 and so on. With fail_at = 3, the calls for
    // parts 0 to 2 return data and the fourth returns nullopt.
    const int index = counts_->parts++;
    if (index == counts_->fail_at) return std::nullopt;
    const std::uint64_t at = static_cast<std::uint64_t>(index) * kMediaStreamPart;
    // An empty part marks the end of the body.
    if (at >= kLength) return Body{};
    // A part of zeros, kMediaStreamPart long, except the last, which holds what remains of
    // kLength.
    return Body(std::min(kMediaStreamPart, kLength - at), 0);
  }
  // 1 GiB, far more than a client in these tests reads.
  static constexpr std::uint64_t kLength = std::uint64_t{1} << 30;

 private:
  std::shared_ptr<Counts> counts_;
};

// Each request gets a 200 whose body is a new CountedStream over the shared counts.
SchemeHandler counted_handler(const std::shared_ptr<CountedStream::Counts>& counts) {
  return [counts](const HttpRequest&, const HttpResponder& respond) {
    HttpResponse reply{200, {{"Content-Length", std::to_string(CountedStream::kLength)}}, {}};
    reply.stream = std::make_shared<CountedStream>(counts);
    // The reply is sent from a detached thread, after the handler has returned. The lambda is
    // mutable so the captured reply can be moved into respond.
    std::thread([respond, reply = std::move(reply)]() mutable { respond(std::move(reply)); }).detach();
  };
}

// Sends a GET for target on client and reads the reply's head, leaving its body unread; a
// reply that does not come fails rather than hangs.
std::optional<ClientReply> head_of_get(LoopbackClient& client, const std::string& target) {
  // Set before sending, so that both sending and receiving are bounded.
  client.set_receive_timeout(30);
  if (!client.send("GET", target)) return std::nullopt;
  return client.receive_head();
}

// Polls every 10 ms, up to 500 times, then checks once more, so a condition that turns true at the
// last moment still counts.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(LoopbackMirror, ReadsAStreamOnlyAsFastAsTheClientTakesItAndStopsWhenItLeaves) {
  auto counts = std::make_shared<CountedStream::Counts>();
  const BaseUrl base = start_mirror(counted_handler(counts));
  {
    LoopbackClient client(base.port);
    const auto head = head_of_get(client, base.path + "x");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Length"), std::to_string(CountedStream::kLength));
    // Reads and drops 8 full parts. skip returns how many bytes it got.
    EXPECT_EQ(client.skip(8 * kMediaStreamPart), 8 * kMediaStreamPart);
    // A client that stops reading: what is read ahead stays within the socket's buffers and a
    // few parts, far from the whole body.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Sampled after the reader has settled. An unchanged count half a second later shows the
    // stream is read only as the socket drains.
    const int read_while_idle = counts->parts;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(counts->parts.load(), read_while_idle);
    // 8 parts were taken. Anything read beyond them has to fit within 24 parts of read-ahead.
    EXPECT_LT(read_while_idle, 8 + 24);
  }  // leaves with most of the body unread
  // Once the client closes, the stream must be destroyed within about 5 seconds.
  EXPECT_TRUE(wait_until([&] { return counts->released.load(); })) << "the stream was kept after its client left";
  EXPECT_LT(counts->parts.load(), 8 + 24);
}

TEST(LoopbackMirror, CutsTheConnectionOfAStreamThatCannotBeReadToItsEnd) {
  auto counts = std::make_shared<CountedStream::Counts>();
  // Parts 0, 1 and 2 arrive, and the fourth call to next fails.
  counts->fail_at = 3;
  const BaseUrl base = start_mirror(counted_handler(counts));
  {
    LoopbackClient client(base.port);
    const auto head = head_of_get(client, base.path + "x");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 200);
    // The parts before the failure arrive, then the connection ends: never a hang, never a
    // byte that is not the file's.
    EXPECT_EQ(client.skip(CountedStream::kLength), 3 * kMediaStreamPart);
    // The transfer ended because the connection closed, not because the receive timed out.
    EXPECT_FALSE(client.timed_out());
  }
  EXPECT_TRUE(wait_until([&] { return counts->released.load(); }));

  // The listener goes on serving.
  counts->fail_at = -1;
  counts->parts = 0;
  LoopbackClient next(base.port);
  const auto head = head_of_get(next, base.path + "y");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  // A full part arrives, so the listener is serving again after the cut.
  EXPECT_EQ(next.skip(kMediaStreamPart), kMediaStreamPart);
}

}  // namespace
}  // namespace vantrel
