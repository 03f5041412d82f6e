// The scaled photo decode: sizes as the page's own decoder gives them, orientation, refusals.
#include "commands/photo_decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "commands_test_util.h"

namespace vantrel {
namespace {

using testing::call;
using testing::TempDir;
using testing::write_file;

struct Rgb {
  int r, g, b;
};

// Four flat quadrants: red top left, green top right, blue bottom left, white bottom right.
constexpr std::array<Rgb, 4> kQuadrants = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// Bottom rows add 2 and right columns add 1 to the index. In a 64x48 picture, (40, 10) gives 0 +
// 1, green, and x = 32 already counts as the right half.
Rgb quadrant_at(int x, int y, int w, int h) { return kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]; }

// An Exif block holding only an orientation, in either byte order.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian) {
  // Writes one 16-bit value in the block's byte order: the high byte first for big endian ("MM"),
  // the low byte first otherwise.
  auto u16 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    if (big_endian) {
      v.push_back(static_cast<std::uint8_t>(x >> 8));
      v.push_back(static_cast<std::uint8_t>(x));
    } else {
      v.push_back(static_cast<std::uint8_t>(x));
      v.push_back(static_cast<std::uint8_t>(x >> 8));
    }
  };
  // Writes the high half first for big endian and the low half first otherwise, so 8 comes out as
  // 00 00 00 08 or 08 00 00 00.
  auto u32 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    if (big_endian) {
      u16(v, x >> 16);
      u16(v, x & 0xFFFF);
    } else {
      u16(v, x & 0xFFFF);
      u16(v, x >> 16);
    }
  };
  // The APP1 payload begins with "Exif" and two zero bytes. The TIFF header follows, and its
  // offsets count from the byte-order mark, not from the start of the block.
  std::vector<std::uint8_t> v = {'E', 'x', 'i', 'f', 0, 0};
  v.push_back(big_endian ? 'M' : 'I');
  v.push_back(big_endian ? 'M' : 'I');
  // 42 is the TIFF header's fixed number. Offset 8 puts the first directory right after the eight
  // header bytes.
  u16(v, 42);
  u32(v, 8);
  u16(v, 2);  // two entries: a make first, then the orientation
  // The make entry (tag 0x010F, type 2 text, count 4) holds "ABC" and its NUL inline, since four
  // bytes fit in the value field. A reader must step over it to reach the orientation.
  u16(v, 0x010F);
  u16(v, 2);
  u32(v, 4);
  v.insert(v.end(), {'A', 'B', 'C', 0});
  // The orientation entry is type 3 (16-bit) with count 1. Its value fills the first two bytes of
  // the four-byte field, and the other two are padding.
  u16(v, 0x0112);
  u16(v, 3);
  u32(v, 1);
  u16(v, static_cast<unsigned>(orientation));
  u16(v, 0);
  // A next-directory offset of 0 ends the chain.
  u32(v, 0);
  return v;
}

// Encodes a w x h four-quadrant picture into memory with libjpeg at quality 95. An orientation of
// 0 writes no Exif block, and gray writes one channel: 40 on the left half and 220 on the right.
std::vector<std::uint8_t> make_jpeg(int w, int h, int orientation = 0, bool big_endian = true, bool gray = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline, so
  // the Exif block has to be written here.
  if (orientation) {
    auto exif = exif_block(orientation, big_endian);
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  std::vector<std::uint8_t> row;
  for (int y = 0; y < h; ++y) {
    row.clear();
    for (int x = 0; x < w; ++x) {
      Rgb q = quadrant_at(x, y, w, h);
      if (gray) {
        row.push_back(static_cast<std::uint8_t>(x < w / 2 ? 40 : 220));
      } else {
        row.push_back(static_cast<std::uint8_t>(q.r));
        row.push_back(static_cast<std::uint8_t>(q.g));
        row.push_back(static_cast<std::uint8_t>(q.b));
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer that jpeg_mem_dest allocated holds its final size only after jpeg_finish_compress.
  // It is copied out before being destroyed and freed.
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A view of the decoded RGBA rows that picture_of checked. px points into the caller's Bytes,
// which must outlive the Picture.
struct Picture {
  std::uint32_t w = 0, h = 0;
  const Bytes* px = nullptr;
  // Each pixel takes four bytes. The fourth is skipped, so only red, green and blue are compared.
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = px->data() + (static_cast<std::size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2]};
  }
};

// The decoded reply ends with the width and then the height, each four bytes little endian, after
// w*h*4 pixel bytes. A 320x240 result is 307200 + 8 = 307208 bytes.
Picture picture_of(const Bytes& b) {
  Picture p;
  EXPECT_GE(b.size(), 8u);
  const std::uint8_t* t = b.data() + b.size() - 8;
  p.w = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint32_t>(t[3]) << 24);
  p.h = t[4] | (t[5] << 8) | (t[6] << 16) | (static_cast<std::uint32_t>(t[7]) << 24);
  EXPECT_EQ(b.size(), static_cast<std::size_t>(p.w) * p.h * 4 + 8);
  p.px = &b;
  return p;
}

// Each channel may differ by less than 40. That allows for JPEG error inside a flat quadrant,
// while the four quadrant colours differ by far more on some channel.
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

// Returns the name of the first quadrant colour within tolerance, or the raw values, so a failed
// expectation shows what was seen.
std::string name(Rgb c) {
  constexpr const char* kNames[] = {"red", "green", "blue", "white"};
  for (std::size_t i = 0; i < kQuadrants.size(); ++i)
    if (near(c, kQuadrants[i])) return kNames[i];
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

TEST(PhotoDecode, SizesFollowThePagesOwnDecoder) {
  // Worked cases: 6000x4000 at 320 gives 320 * 4000 / 6000 = 213.33, rounded up to 214. Turned by
  // 6, the upright photo is 4000x6000, so the height is 320 * 6000 / 4000 = 480. At 1919, the
  // 4000x3000 height of 1439.25 rounds to 1439.
  struct Case {
    PhotoSize stored;
    int orientation;
    std::uint32_t width;
    PhotoSize want;
  } cases[] = {
      {{6000, 4000}, 1, 320, {320, 214}},  // the height rounds up
      {{4000, 3000}, 1, 320, {320, 240}},
      {{6000, 4000}, 6, 320, {320, 480}},  // turned: the upright width is the stored height
      {{6000, 4000}, 8, 320, {320, 480}},
      {{6000, 4000}, 3, 320, {320, 214}},
      {{4000, 3000}, 1, 2560, {2560, 1920}},  // narrower than the shorter side: exactly that wide
      {{4000, 3000}, 1, 1919, {1919, 1439}},  // above 640 the height rounds to the nearest
      {{4000, 3000}, 6, 1440, {1440, 1920}},
      {{3000, 2000}, 1, 2560, {2560, 1707}},  // between the sides: scaled, rounded
      {{3000, 2000}, 6, 2560, {2000, 3000}},  // upright narrower than asked: its own size
      {{1200, 800}, 1, 1440, {1200, 800}},    // never enlarged above 640
      {{200, 100}, 1, 320, {320, 160}},       // up to 640 always that wide
      {{0, 100}, 1, 320, {0, 0}},
  };
  // Each failure names the stored size, the orientation and the asked width.
  for (const auto& c : cases)
    EXPECT_EQ(page_decode_size(c.stored, c.orientation, c.width), c.want)
        << c.stored.width << "x" << c.stored.height << " o" << c.orientation << " at " << c.width;
}

TEST(PhotoDecode, OrientationIsReadFromTheFirstExifBlock) {
  // Every orientation from 1 to 8, in both byte orders, must read back unchanged.
  for (bool big : {true, false})
    for (int o = 1; o <= 8; ++o) {
      auto jpeg = make_jpeg(64, 48, o, big);
      EXPECT_EQ(jpeg_orientation(jpeg.data(), jpeg.size()), o) << o << (big ? " MM" : " II");
    }
  // Without an Exif block the orientation is 1.
  EXPECT_EQ(jpeg_orientation(make_jpeg(64, 48).data(), make_jpeg(64, 48).size()), 1);
  auto nine = make_jpeg(64, 48, 9);
  // Orientation 9 lies outside 1 to 8 and also reads as 1.
  EXPECT_EQ(jpeg_orientation(nine.data(), nine.size()), 1);
  // Cut inside the Exif block: no reading past its end.
  auto cut = make_jpeg(64, 48, 6);
  // Each length stops before the first directory entry is complete: SOI, the JFIF segment, the
  // APP1 header, "Exif", the TIFF header and the entry count reach just 40 bytes. Each gives the
  // default 1.
  for (std::size_t n : {4ul, 20ul, 30ul, 40ul}) EXPECT_EQ(jpeg_orientation(cut.data(), n), 1) << n;
}

// Each corner of the decoded picture shows the quadrant the upright photo has there.
TEST(PhotoDecode, PhotosComeUprightAtThePagesSize) {
  // Upright (x, y) in a W x H picture comes from stored (sx, sy): the corners' stored quadrants.
  struct Case {
    int orientation;
    std::array<const char*, 4> corners;  // top left, top right, bottom left, bottom right
  } cases[] = {
      {1, {"red", "green", "blue", "white"}}, {2, {"green", "red", "white", "blue"}},
      {3, {"white", "blue", "green", "red"}}, {4, {"blue", "white", "red", "green"}},
      {5, {"red", "blue", "green", "white"}}, {6, {"blue", "red", "white", "green"}},
      {7, {"white", "green", "blue", "red"}}, {8, {"green", "white", "red", "blue"}},
  };
  // At width 320, the 1600x1200 photo is 240 high when upright. Turned (orientations 5 to 8), its
  // height is 320 * 1600 / 1200 = 426.67, rounded up to 427.
  for (const auto& c : cases) {
    auto jpeg = make_jpeg(1600, 1200, c.orientation);
    auto got = decode_jpeg_for_page(jpeg.data(), jpeg.size(), 320);
    ASSERT_TRUE(got.ok()) << got.error();
    Picture p = picture_of(got.value());
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(p.w, 320u);
    EXPECT_EQ(p.h, turned ? 427u : 240u) << c.orientation;
    const std::uint32_t m = 10;
    // Samples ten pixels in from each corner, away from the quadrant borders where JPEG smears
    // colours. p.w - m is 310, inside the width of 320.
    Rgb seen[4] = {p.at(m, m), p.at(p.w - m, m), p.at(m, p.h - m), p.at(p.w - m, p.h - m)};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(name(seen[k]), c.corners[k]) << "orientation " << c.orientation << " corner " << k;
  }
}

TEST(PhotoDecode, ScreenSizesAndGreyPhotos) {
  // 3000x2000 at 1440 gives 1440 * 2000 / 3000 = 960 exactly.
  auto jpeg = make_jpeg(3000, 2000);
  auto got = decode_jpeg_for_page(jpeg.data(), jpeg.size(), 1440);
  ASSERT_TRUE(got.ok()) << got.error();
  Picture p = picture_of(got.value());
  EXPECT_EQ(p.w, 1440u);
  EXPECT_EQ(p.h, 960u);
  // The centre of 1440x960 is (720, 480). These points lie 20 across and 10 down on either side of
  // it, so the scaled quadrant edges must land close to the centre.
  EXPECT_EQ(name(p.at(700, 470)), "red");  // just inside the top-left quadrant
  EXPECT_EQ(name(p.at(740, 490)), "white");

  // The grey photo ignores the quadrant colours. It is 800x600 with one channel, 40 on the left
  // and 220 on the right, and is scaled to 320x240.
  auto grey = make_jpeg(800, 600, 0, true, true);
  auto g = decode_jpeg_for_page(grey.data(), grey.size(), 320);
  ASSERT_TRUE(g.ok()) << g.error();
  Picture gp = picture_of(g.value());
  EXPECT_EQ(gp.w, 320u);
  EXPECT_EQ(gp.h, 240u);
  Rgb dark = gp.at(10, 10), light = gp.at(310, 10);
  EXPECT_NEAR(dark.r, 40, 8);
  // The single grey channel fans out to equal red and green.
  EXPECT_EQ(dark.r, dark.g);
  EXPECT_NEAR(light.b, 220, 8);
}

TEST(PhotoDecode, WhatThePageDecodesItselfIsRefused) {
  auto small = make_jpeg(200, 100);
  // A 200x100 photo at width 320 is refused as too small, although page_decode_size alone would
  // give 320x160.
  EXPECT_EQ(decode_jpeg_for_page(small.data(), small.size(), 320).error(), kTooSmallText);
  std::string png = "\x89PNG\r\n\x1a\n0000";
  // A PNG signature followed by padding is refused by its content.
  EXPECT_EQ(decode_jpeg_for_page(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), 320).error(),
            kNotJpegText);
  auto jpeg = make_jpeg(800, 600);
  EXPECT_EQ(decode_jpeg_for_page(jpeg.data(), 40, 320).error(), kNotJpegText);  // no frame yet
  // A width of 0 is refused with the same text as a non-JPEG.
  EXPECT_EQ(decode_jpeg_for_page(jpeg.data(), jpeg.size(), 0).error(), kNotJpegText);
  // A photo cut short in its image data still decodes, as in the engines: the rest is grey.
  auto cut = decode_jpeg_for_page(jpeg.data(), jpeg.size() / 2, 320);
  ASSERT_TRUE(cut.ok()) << cut.error();
  // Half the bytes still give the full height.
  EXPECT_EQ(picture_of(cut.value()).h, 240u);
}

TEST(PhotoDecode, TheCommandReadsFilesButNeverWaitsOnAPipe) {
  TempDir dir;
  auto jpeg = make_jpeg(1600, 1200, 6);
  write_file(dir / "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  // The command takes the path and width as JSON arguments and replies with pixels ending in the
  // same size trailer.
  auto r = call("decode_photo", R"({"path":")" + dir / "a.jpg" + R"(","width":320})");
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.reply->kind, Reply::Kind::Bytes) << r.reply->text;
  Picture p = picture_of(r.reply->bytes);
  EXPECT_EQ(p.w, 320u);
  // Orientation 6 turns the 1600x1200 photo upright, at 320 x 427.
  EXPECT_EQ(p.h, 427u);

  // A file cut short decodes from what is there, read a block at a time.
  write_file(dir / "cut.jpg", std::string(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
  auto cut = call("decode_photo", R"({"path":")" + dir / "cut.jpg" + R"(","width":320})");
  ASSERT_EQ(cut.reply->kind, Reply::Kind::Bytes) << cut.reply->text;
  EXPECT_EQ(picture_of(cut.reply->bytes).h, 427u);
  // The content decides, not the ".jpg" name.
  write_file(dir / "png.jpg", "\x89PNG\r\n\x1a\n0000");
  EXPECT_EQ(call("decode_photo", R"({"path":")" + dir / "png.jpg" + R"(","width":320})").reply->text, kNotJpegText);

  // The named pipe has no writer. The reply is an error with the not-JPEG text, not a wait.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  auto pipe = call("decode_photo", R"({"path":")" + dir / "pipe.jpg" + R"(","width":320})");
  EXPECT_EQ(pipe.reply->kind, Reply::Kind::Error);
  EXPECT_EQ(pipe.reply->text, kNotJpegText);

  auto missing = call("decode_photo", R"({"path":")" + dir / "none.jpg" + R"(","width":320})");
  // A file that cannot be opened is answered with the operating system's message and code.
  EXPECT_EQ(missing.reply->text, "No such file or directory (os error 2)");
  // A width of 100000 gets the not-JPEG text, and a negative width is an error too.
  auto wide = call("decode_photo", R"({"path":")" + dir / "a.jpg" + R"(","width":100000})");
  EXPECT_EQ(wide.reply->text, kNotJpegText);
  auto bad = call("decode_photo", R"({"path":")" + dir / "a.jpg" + R"(","width":-1})");
  EXPECT_EQ(bad.reply->kind, Reply::Kind::Error);
}

}  // namespace
}  // namespace vantrel
