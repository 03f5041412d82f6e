// What the page's own process needs to answer the file commands as the window would: the call's
// reading and checks, read_range's arguments, and the ranged read into a buffer of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "commands/file_ops.h"
#include "commands/range_read.h"
#include "commands_test_util.h"
#include "protocol/page_call.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// The bytes RangeRead places, or its failure text, as read_file_range's test helper shows them.
std::string read_into(const std::string& path, std::uint64_t start, std::uint64_t len) {
  // RangeRead::open measures the range before anything is read, so size() can set the buffer's
  // length and into() places the bytes in memory this helper owns.
  auto r = RangeRead::open(path, start, len);
  if (!r.ok()) return "<failed: " + r.error() + ">";
  if (!r.value().regular()) return "<not regular>";
  std::vector<std::uint8_t> buf(r.value().size());
  // into() returns how many bytes it actually placed, which can be fewer than size() if the file
  // shrank after open. The string is cut to that count, so bytes never written are never compared.
  auto got = r.value().into(buf.data());
  if (!got.ok()) return "<failed: " + got.error() + ">";
  return std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got.value()));
}

// The reference side: read_file_range returns the bytes themselves. Its failures get the same
// "<failed: ...>" wrapper as read_into, so a failure must match word for word.
std::string read_whole(const std::string& path, std::uint64_t start, std::uint64_t len) {
  auto r = read_file_range(path, start, len);
  if (!r.ok()) return "<failed: " + r.error() + ">";
  return std::string(r.value().begin(), r.value().end());
}

}  // namespace

// Only a complete JSON object counts as a call body. Arrays, scalars, null, truncated text and
// anything after the object all parse to nothing.
TEST(PageCall, ReadsOnlyAJsonObject) {
  EXPECT_TRUE(parse_call_body(R"({"route":"invoke","cmd":"read_range","args":{}})"));
  EXPECT_TRUE(parse_call_body("{}"));
  for (const char* text : {"", "[]", "\"text\"", "42", "null", "{", "{\"a\":1} trailing"})
    EXPECT_FALSE(parse_call_body(text)) << text;
}

// The key is compared as exact text. A prefix, a trailing space, a change of case, an empty
// string, null or an array holding the key are all refused.
TEST(PageCall, TheKeyMustMatchExactly) {
  const std::string key = "3f9a";
  struct Case {
    const char* body;
    bool carries;
  } cases[] = {
      {R"({"key":"3f9a"})", true},   {R"({})", false},
      {R"({"key":""})", false},      {R"({"key":"3f9"})", false},
      {R"({"key":"3f9a "})", false}, {R"({"key":"3F9A"})", false},
      {R"({"key":null})", false},    {R"({"key":["3f9a"]})", false},
  };
  // Every body here is an object, so dereferencing the parse result is defined for each case.
  for (const Case& c : cases) EXPECT_EQ(carries_key(*parse_call_body(c.body), key), c.carries) << c.body;
}

// call_field yields only string fields and gives "" both for a missing field and for one of
// another type, as cmd 7 shows. call_args gives an empty object when args is absent.
TEST(PageCall, FieldsAndArguments) {
  auto body = *parse_call_body(R"({"route":"invoke","cmd":7,"args":{"path":"/a"}})");
  EXPECT_EQ(call_field(body, "route"), "invoke");
  EXPECT_EQ(call_field(body, "cmd"), "");  // not text
  EXPECT_EQ(call_field(body, "group"), "");
  EXPECT_EQ(call_args(body), nlohmann::json({{"path", "/a"}}));
  EXPECT_EQ(call_args(*parse_call_body("{}")), nlohmann::json::object());
}

TEST(PageCall, OnlyTheAppsOwnPageIsTheAppsPage) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", false},
      {"app://localhost.example/", false},
      {"app://localhostx/", false},
      {"about:blank", false},
      {"http://localhost/index.html", false},
      {"APP://localhost/", false},
      {"", false},
      {nullptr, false},
  };
  // Streaming a null char* is undefined, so a missing URI is printed as "(none)".
  for (const Case& c : cases) EXPECT_EQ(is_app_page(c.uri), c.own) << (c.uri ? c.uri : "(none)");
}

// The four names are matched exactly. Other commands, a change of case, a trailing space, an empty
// name and a prefix such as "export" are not file commands.
TEST(PageCall, TheFileCommandsAreExactlyFour) {
  for (const char* cmd : {"read_range", "path_exists", "export_file", "write_text"})
    EXPECT_TRUE(is_file_command(cmd)) << cmd;
  for (const char* cmd :
       {"scan_folder", "Write_text", "make_dir", "open_folder", "test_log", "Read_range", "read_range ", "", "export"})
    EXPECT_FALSE(is_file_command(cmd)) << cmd;
}

// Each argument set breaks one rule: no path, a negative start, no len, a fractional start, a path
// that is not text, or arguments that are not an object. The standalone parser must refuse each
// one with the same text as the dispatched command's Error reply.
TEST(RangeArgs, RefusesExactlyAsTheCommandDoes) {
  for (const char* args :
       {R"({"start":0,"len":4})", R"({"path":"/a","start":-1,"len":4})", R"({"path":"/a","start":0})",
        R"({"path":"/a","start":1.5,"len":4})", R"({"path":3,"start":0,"len":4})", R"([])"}) {
    auto here = read_range_args(nlohmann::json::parse(args));
    CallResult there = call("read_range", args);
    ASSERT_FALSE(here.ok()) << args;
    ASSERT_TRUE(there.reply && there.reply->kind == Reply::Kind::Error) << args;
    EXPECT_EQ(here.error(), there.reply->text) << args;
  }
  // The largest unsigned 64-bit start is accepted. What such a start means is left to the read
  // itself.
  auto ok = read_range_args(nlohmann::json::parse(R"({"path":"/a","start":18446744073709551615,"len":4})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().path, "/a");
  EXPECT_EQ(ok.value().start, ~0ull);
  EXPECT_EQ(ok.value().len, 4u);
}

// Edge cases compared against the whole read: a range ending past the end (6+100), starting at or
// past the end (10+5, 11+5, 1<<40), a zero len, the largest len, a missing file, a path with an
// embedded NUL, and a start above the largest signed 64-bit value.
TEST(RangeRead, PlacesTheSameBytesAsTheWindowsRead) {
  TempDir dir;
  const std::string f = dir / "clip.mp4";
  write_file(f, "0123456789");
  struct Case {
    std::string path;
    std::uint64_t start, len;
  } cases[] = {
      {f, 0, 10},
      {f, 0, 4},
      {f, 6, 4},
      {f, 6, 100},
      {f, 9, 1},
      {f, 10, 5},
      {f, 11, 5},
      {f, 1ull << 40, 5},
      {f, 3, 0},
      {f, 0, ~0ull},
      {dir / "missing", 0, 4},
      {f + std::string(1, '\0') + "x", 0, 4},
      {f, 1ull << 63, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_into(c.path, c.start, c.len), read_whole(c.path, c.start, c.len))
        << c.path << " " << c.start << "+" << c.len;
}

// size() is the smaller of len and what lies after start, and never below zero. On this 1000-byte
// file, 900 with the largest len gives 100, 1000+4 gives 0, and 0 with a 512 KiB len gives 1000.
// An empty range still counts as regular.
TEST(RangeRead, MeasuresBeforeReading) {
  TempDir dir;
  const std::string f = dir / "f";
  write_file(f, std::string(1000, 'x'));
  struct Case {
    std::uint64_t start, len, size;
  } cases[] = {
      {0, 512ull * 1024, 1000},  // a large len on a small file asks for no more than the file has
      {900, ~0ull, 100},
      {1000, 4, 0},
      {1ull << 62, ~0ull, 0},  // past anything a file system holds: nothing to read
      {0, 10, 10},
  };
  for (const Case& c : cases) {
    auto r = RangeRead::open(f, c.start, c.len);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().regular());
    EXPECT_EQ(r.value().size(), c.size) << c.start << "+" << c.len;
  }
}

// Here 2+100 on ten bytes measures 8. After truncation to 5 bytes, only bytes 2 to 4 remain, so
// into() places 3. The '-' fill would show if any byte past those three were written.
TEST(RangeRead, AFileThatShrinksGivesWhatIsLeft) {
  TempDir dir;
  const std::string f = dir / "f";
  write_file(f, "0123456789");
  auto r = RangeRead::open(f, 2, 100);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 8u);
  ASSERT_EQ(::truncate(f.c_str(), 5), 0);
  std::vector<std::uint8_t> buf(8, '-');
  auto got = r.value().into(buf.data());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 3u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "234");
}

// Folders, devices, empty files and /proc files all report regular() as false, and a folder's size
// is 0. The ordinary read still handles them: the first five bytes of /proc/self/status are
// "Name:".
TEST(RangeRead, AnythingButAFileIsLeftToTheOrdinaryRead) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  auto folder = RangeRead::open(dir / "folder", 0, 4);
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder.value().regular());
  EXPECT_EQ(folder.value().size(), 0u);
  auto device = RangeRead::open("/dev/zero", 0, 4);
  ASSERT_TRUE(device.ok());
  EXPECT_FALSE(device.value().regular());
  // Files without a size: an empty one, and those of /proc, whose size says 0 but which read.
  write_file(dir / "empty", "");
  for (const std::string& path : {std::string(dir / "empty"), std::string("/proc/self/status")}) {
    auto file = RangeRead::open(path, 0, 16);
    ASSERT_TRUE(file.ok()) << path;
    EXPECT_FALSE(file.value().regular()) << path;
  }
  auto status = read_file_range("/proc/self/status", 0, 5);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(std::string(status.value().begin(), status.value().end()), "Name:");
}

// The 3 MiB pattern mixes i*7 with i/4096, so a block placed at the wrong offset shows as a
// mismatch. The file is read once whole and once as 1 MiB from an unaligned start.
TEST(RangeRead, ALargeReadArrivesWhole) {
  TempDir dir;
  const std::string f = dir / "big";
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  write_file(f, bytes);
  EXPECT_EQ(read_into(f, 0, ~0ull), bytes);
  EXPECT_EQ(read_into(f, 12345, 1 << 20), bytes.substr(12345, 1 << 20));
}

// Only path_exists and the export of a small file count as finishing at once, whether into an
// existing folder, into folders still to be made, or as a copy. A file one byte over 1 MiB, a
// missing or folder source, no mode, arguments that are not an object, read_range and scan_folder
// do not.
TEST(PageCall, OnlyASmallCopyFinishesAtOnce) {
  TempDir dir;
  const std::string clip = dir / "CARD/C0001.MP4";
  write_file(clip, "clip");
  const std::string large = dir / "CARD/C0002.MP4";
  write_file(large, std::string((1 << 20) + 1, 'x'));
  fs::create_directories(dir / "out");
  auto args = [&](const std::string& src, const std::string& dest, const std::string& mode) {
    return nlohmann::json{{"src", src}, {"destDir", dest}, {"name", "01 C0001.MP4"}, {"mode", mode}};
  };
  struct Case {
    const char* what;
    std::string cmd;
    nlohmann::json args;
    bool at_once;
  } cases[] = {
      {"path_exists", "path_exists", {{"path", "/"}}, true},
      {"small file into a folder", "export_file", args(clip, dir / "out", "link"), true},
      {"small file into folders still to make", "export_file", args(clip, dir / "out/a/b/Post 01", "link"), true},
      {"copy of a small file", "export_file", args(clip, dir / "out", "copy"), true},
      {"copy of a large file", "export_file", args(large, dir / "out", "copy"), false},
      // Its link was tried before: what is left is a copy.
      {"link of a large file", "export_file", args(large, dir / "out", "link"), false},
      {"missing source", "export_file", args(dir / "CARD/none.MP4", dir / "out", "link"), false},
      {"folder as source", "export_file", args(dir / "CARD", dir / "out", "link"), false},
      {"no mode", "export_file", {{"src", clip}, {"destDir", dir / "out"}}, false},
      {"arguments no object", "export_file", nlohmann::json::array(), false},
      {"read_range", "read_range", {{"path", clip}, {"start", 0}, {"len", 4}}, false},
      {"scan_folder", "scan_folder", {{"path", dir.path()}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(finishes_at_once(c.cmd, c.args), c.at_once) << c.what;
}

// The parts are read on four threads sharing one RangeRead. size is 3145728-1000 = 3144728, so
// part is 1048243. Three parts cover the range, the third being 1048242 bytes. The fourth starts
// at 3144729, past the end, and places 0. Each part lands at its own offset in buf.
TEST(RangeRead, PartsReadSideBySideMakeTheWhole) {
  TempDir dir;
  const std::string f = dir / "big";
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 8192);
  write_file(f, bytes);
  auto r = RangeRead::open(f, 1000, ~0ull);
  ASSERT_TRUE(r.ok());
  const std::uint64_t size = r.value().size();
  ASSERT_EQ(size, bytes.size() - 1000);
  const std::uint64_t part = size / 3 + 1;
  std::vector<std::uint8_t> buf(size);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> got(4);
  for (std::size_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = r.value().part_into(buf.data(), i * part, part).value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(got, (std::vector<std::uint64_t>{part, part, size - 2 * part, 0}));
  EXPECT_TRUE(std::string(buf.begin(), buf.end()) == bytes.substr(1000));

  // Shrunk below the second part's start: the first part is short and the rest read nothing.
  ASSERT_EQ(::truncate(f.c_str(), 1000 + part / 2), 0);
  // After truncation, 1000 + part/2 bytes remain, so the range holds 524121 bytes. The first part
  // gets all of them and a part starting at part gets none.
  EXPECT_EQ(r.value().part_into(buf.data(), 0, part).value(), part / 2);
  EXPECT_EQ(r.value().part_into(buf.data(), part, part).value(), 0u);
}

// Opening a FIFO for reading normally blocks until a writer opens it. The writer thread comes only
// after ten seconds, so a true flag right after either call means that call waited.
TEST(RangeRead, APipeOpensWithoutWaitingForAWriterAndFailsItsRead) {
  TempDir dir;
  const std::string pipe = dir / "C0001.MP4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A writer comes only after a while, so that an open waiting for one ends and the test fails
  // rather than hangs.
  auto writer_came = std::make_shared<std::atomic<bool>>(false);
  // The thread captures a shared pointer and a copy of the path, so its data stays valid after the
  // detach at the end of the test.
  std::thread late([writer_came, pipe] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    *writer_came = true;
    // Each open lets one reader waiting in its own open go on; it fails once the pipe is gone.
    for (int w; (w = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC)) >= 0;) ::close(w);
  });
  auto opened = RangeRead::open(pipe, 0, 16);
  const bool waited = *writer_came;
  auto whole = read_file_range(pipe, 0, 16);
  const bool waited_again = *writer_came;
  EXPECT_FALSE(waited);
  EXPECT_FALSE(waited_again);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_FALSE(opened.value().regular());
  ASSERT_FALSE(whole.ok());
  // The whole read of a pipe fails with the text for ESPIPE, and open_at_once gives nothing for a
  // pipe.
  EXPECT_EQ(whole.error(), system_error_text(ESPIPE));
  EXPECT_FALSE(RangeRead::open_at_once(pipe, 0, 16).has_value());
  late.detach();  // ends with the test process
}

TEST(RangeRead, AtOnceOnlyForARegularFileOnAFileSystemAlreadyMet) {
  TempDir dir;
  const std::string f = dir / "clip.mp4";
  write_file(f, "0123456789");
  fs::create_directories(dir / "folder");
  // Only opens that cannot wait: a folder and a missing file are left to the ordinary open.
  EXPECT_FALSE(RangeRead::open_at_once(dir / "folder", 0, 4).has_value());
  EXPECT_FALSE(RangeRead::open_at_once(dir / "missing.mp4", 0, 4).has_value());
  EXPECT_FALSE(RangeRead::open_at_once(f + std::string(1, '\0'), 0, 4).has_value());
  ASSERT_TRUE(RangeRead::open(f, 0, 1).ok());  // meets the file system
  struct Case {
    std::uint64_t start, len;
    std::string want;
  } cases[] = {{0, 10, "0123456789"}, {2, 3, "234"}, {8, 100, "89"}, {10, 4, ""}, {1ull << 62, 4, ""}};
  for (const Case& c : cases) {
    auto r = RangeRead::open_at_once(f, c.start, c.len);
    // A file system met before may still be one whose opens can wait (a network): then nothing.
    if (!r) GTEST_SKIP() << "this folder's file system is not one opened at once";
    ASSERT_TRUE(r->regular());
    ASSERT_EQ(r->size(), c.want.size()) << c.start << "+" << c.len;
    std::string got(c.want.size(), '-');
    auto* data = reinterpret_cast<std::uint8_t*>(got.data());
    // Just written, so in memory: placed at once, or else by the ordinary read after it.
    std::uint64_t placed = r->cached_part_into(data, 0, r->size());
    ASSERT_LE(placed, r->size());
    auto rest = r->part_into(data, placed, r->size() - placed);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(placed + rest.value(), c.want.size());
    EXPECT_EQ(got, c.want) << c.start << "+" << c.len;
  }
  // A start above the largest signed 64-bit value gets no at-once reader.
  EXPECT_FALSE(RangeRead::open_at_once(f, 1ull << 63, 4).has_value());  // left to the ordinary failure
}

// The range is measured at 100000 bytes and the file is then cut to 10. The memory path must not
// place more than the 10 bytes left, and together with part_into it must total exactly 10. A
// zero-length request places 0.
TEST(RangeRead, MemoryPlacesAtMostWhatTheFileStillHolds) {
  TempDir dir;
  const std::string f = dir / "f";
  write_file(f, std::string(100000, 'x'));
  auto r = RangeRead::open(f, 0, 100000);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(::truncate(f.c_str(), 10), 0);
  std::vector<std::uint8_t> buf(100000);
  const std::uint64_t placed = r.value().cached_part_into(buf.data(), 0, 100000);
  EXPECT_LE(placed, 10u);
  EXPECT_EQ(placed + r.value().part_into(buf.data(), placed, 100000 - placed).value(), 10u);
  EXPECT_EQ(r.value().cached_part_into(buf.data(), 50, 0), 0u);
}
