// Clip frames for thumbnails: the moment taken, a turned clip's frame and size, refusals.
#include "commands/clip_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands_test_util.h"

namespace vantrel {
namespace {

using testing::call;
using testing::TempDir;
using testing::write_file;

// One millisecond in the time unit clip_frame_time uses, a million per millisecond; it is also the
// tolerance in the test below.
constexpr std::int64_t kMs = 1000000;

TEST(ClipFrame, TakesTheFrameAThirdInButNoLaterThanOneSecond) {
  struct Case {
    std::int64_t duration, at;
  };
  // Worked cases: 1500 ms gives 500 ms, a third in. Both 3000 ms and 600000 ms are capped at 1000
  // ms. An unknown (-1) or zero duration gives 667 ms, a third of two seconds.
  for (const Case& c : {Case{-1, 667 * kMs}, Case{0, 667 * kMs}, Case{1500 * kMs, 500 * kMs},
                        Case{3000 * kMs, 1000 * kMs}, Case{600000 * kMs, 1000 * kMs}})
    EXPECT_NEAR(static_cast<double>(clip_frame_time(c.duration)), static_cast<double>(c.at), kMs) << c.duration;
}

struct Frame {
  double seconds;
  std::uint32_t w, h;
  const std::uint8_t* px;
  // Looks up the four-byte pixel at (x, y). It is white when all three colour channels exceed 200.
  // Otherwise it is named by the first channel above 150, or "other".
  std::string colour(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = px + (std::size_t{y} * w + x) * 4;
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) return "white";
    return p[0] > 150 ? "red" : p[1] > 150 ? "green" : p[2] > 150 ? "blue" : "other";
  }
};

// The reply is the pixels followed by a 16-byte trailer: an 8-byte double of seconds, then 32-bit
// width and height. A reply shorter than 16 bytes gives a zeroed Frame with null pixels.
Frame frame_of(const Bytes& b) {
  Frame f{};
  if (b.size() < 16) return f;
  const std::uint8_t* t = b.data() + b.size() - 16;
  std::memcpy(&f.seconds, t, 8);
  std::memcpy(&f.w, t + 8, 4);
  std::memcpy(&f.h, t + 12, 4);
  f.px = b.data();
  return f;
}

TEST(ClipFrame, TheCommandDecodesATurnedClipAndDeclinesWhatItCannot) {
  TempDir dir;
  // Quadrants red, green / blue, white, stored 320x240, tagged to be shown turned a quarter.
  const std::string plain = dir / "plain.mp4", turned = dir / "turned.mp4";
  const std::string make =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0xe01010:s=160x120:r=25:d=2 "
      "-f lavfi -i color=c=0x10c010:s=160x120:r=25:d=2 -f lavfi -i color=c=0x1010e0:s=160x120:r=25:d=2 "
      "-f lavfi -i color=c=0xf0f0f0:s=160x120:r=25:d=2 "
      "-filter_complex '[0:v][1:v]hstack[t];[2:v][3:v]hstack[b];[t][b]vstack,format=yuv420p[v]' -map '[v]' "
      "-c:v libx264 '" +
      plain + "' && ffmpeg -nostdin -loglevel error -y -i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 '" +
      turned + "'";
  // Without a working ffmpeg no clip can be made, so the test is skipped rather than failed.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the clip";

  auto r = call("decode_clip", R"({"path":")" + turned + R"(","width":320})");
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.reply->kind, Reply::Kind::Bytes) << r.reply->text;
  Frame f = frame_of(r.reply->bytes);
  // The clips are made two seconds long (d=2), and the reported seconds must match within 0.05.
  EXPECT_NEAR(f.seconds, 2.0, 0.05);
  ASSERT_EQ(f.w, 320u);
  // Turned a quarter, the stored 320x240 becomes 240x320. Scaled to width 320, the height is 320 *
  // 320 / 240 = 426.67, which gives 427.
  ASSERT_EQ(f.h, 427u);
  // 320 * 427 * 4 + 16 = 546,576 bytes: the pixels plus the trailer, with nothing else.
  ASSERT_EQ(r.reply->bytes.size(), std::size_t{f.w} * f.h * 4 + 16);
  // With the quarter turn applied, each quadrant colour must move to the corner checked here, 8
  // pixels in from the edges.
  EXPECT_EQ(f.colour(8, 8), "green");
  EXPECT_EQ(f.colour(f.w - 8, 8), "white");
  EXPECT_EQ(f.colour(8, f.h - 8), "red");
  EXPECT_EQ(f.colour(f.w - 8, f.h - 8), "blue");

  write_file(dir / "junk.mp4", std::string(20000, 'x'));
  EXPECT_EQ(call("decode_clip", R"({"path":")" + dir / "junk.mp4" + R"(","width":320})").reply->text, kNoClipFrameText);
  write_file(dir / "empty.mp4", "");
  EXPECT_EQ(call("decode_clip", R"({"path":")" + dir / "empty.mp4" + R"(","width":320})").reply->text,
            kNoClipFrameText);
  // A pipe is refused at once: opening it to read would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(call("decode_clip", R"({"path":")" + dir / "pipe.mp4" + R"(","width":320})").reply->text, kNoClipFrameText);
  // The five-second bound catches a call that blocks opening the pipe.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(call("decode_clip", R"({"path":")" + dir / "none.mp4" + R"(","width":320})").reply->text,
            "No such file or directory (os error 2)");
  // A zero, an oversized and a negative width are each answered with an error reply.
  for (const char* width : {"0", "100000", "-1"})
    EXPECT_EQ(call("decode_clip", R"({"path":")" + turned + R"(","width":)" + width + "}").reply->kind,
              Reply::Kind::Error)
        << width;
}

}  // namespace
}  // namespace vantrel
