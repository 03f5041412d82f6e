// JPEG photos decoded at the page's size: scaled while decoding, then area-averaged and turned
// upright by their EXIF orientation.
#include "commands/photo_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vantrel {

namespace {

std::uint32_t read16(const std::uint8_t* p, bool big) {
  return big ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint32_t read32(const std::uint8_t* p, bool big) {
  return big ? (read16(p, true) << 16) | read16(p + 2, true) : (read16(p + 2, false) << 16) | read16(p, false);
}

// The orientation in one Exif block ("Exif\0\0" and a TIFF header), or 1.
int exif_orientation(const std::uint8_t* d, std::size_t n) {
  if (n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) return 1;
  const std::uint8_t* t = d + 6;
  const std::size_t tn = n - 6;
  bool big;
  if (t[0] == 'M' && t[1] == 'M')
    big = true;
  else if (t[0] == 'I' && t[1] == 'I')
    big = false;
  else
    return 1;
  const std::uint64_t ifd = read32(t + 4, big);
  if (ifd + 2 > tn) return 1;
  const std::uint32_t count = read16(t + ifd, big);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t e = ifd + 2 + 12ull * i;
    if (e + 12 > tn) return 1;
    if (read16(t + e, big) != 0x0112) continue;
    if (read16(t + e + 2, big) != 3) return 1;  // SHORT
    const std::uint32_t v = read16(t + e + 8, big);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
  }
  return 1;
}

bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Area-averaging weights from `from` source pixels to `to` output pixels (to <= from): output
// pixel i covers source [i * from / to, (i + 1) * from / to).
struct Taps {
  std::vector<std::uint32_t> first;  // first source pixel of each output pixel
  std::vector<std::uint32_t> count;  // how many source pixels it takes
  std::vector<float> weights;        // `count` weights each, in order
  std::vector<std::size_t> at;       // where each output pixel's weights begin
};

Taps area_taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  t.first.resize(to);
  t.count.resize(to);
  t.at.resize(to);
  const double ratio = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double a = i * ratio, b = std::min<double>(from, (i + 1) * ratio);
    auto s = static_cast<std::uint32_t>(std::floor(a));
    auto e = std::min<std::uint32_t>(from, static_cast<std::uint32_t>(std::ceil(b)));
    if (e <= s) e = s + 1;
    t.first[i] = s;
    t.count[i] = e - s;
    t.at[i] = t.weights.size();
    for (std::uint32_t k = s; k < e; ++k) {
      const double w = std::min<double>(b, k + 1) - std::max<double>(a, k);
      t.weights.push_back(static_cast<float>(std::max(0.0, w) / (b - a)));
    }
  }
  return t;
}

// Rounded to the nearest byte; weights sum to 1, so v stays within 0..255 but for float error.
std::uint8_t to_byte(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(std::min(255, whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0)));
}

// An uninitialised byte buffer: every byte is written before it is read.
using Pixels = std::unique_ptr<std::uint8_t[]>;
Pixels pixels(std::size_t n) { return Pixels(new std::uint8_t[n]); }

// Scales an RGB picture down to tw x th, each output pixel the average of the area it covers.
Pixels area_resample(Pixels rgb, std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  if (sw == tw && sh == th) return rgb;
  const Taps hx = area_taps(sw, tw), vy = area_taps(sh, th);
  Pixels out = pixels(static_cast<std::size_t>(tw) * th * 3);
  std::vector<float> row(static_cast<std::size_t>(sw) * 3);
  for (std::uint32_t y = 0; y < th; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
      const float w = vy.weights[vy.at[y] + k];
      const std::uint8_t* src = rgb.get() + static_cast<std::size_t>(vy.first[y] + k) * sw * 3;
      for (std::size_t x = 0; x < row.size(); ++x) row[x] += w * src[x];
    }
    std::uint8_t* dst = out.get() + static_cast<std::size_t>(y) * tw * 3;
    for (std::uint32_t x = 0; x < tw; ++x, dst += 3) {
      float r = 0, g = 0, b = 0;
      const float* px = row.data() + static_cast<std::size_t>(hx.first[x]) * 3;
      const float* w = hx.weights.data() + hx.at[x];
      for (std::uint32_t k = 0; k < hx.count[x]; ++k, px += 3) {
        r += w[k] * px[0];
        g += w[k] * px[1];
        b += w[k] * px[2];
      }
      dst[0] = to_byte(r);
      dst[1] = to_byte(g);
      dst[2] = to_byte(b);
    }
  }
  return out;
}

// The stored picture (w x h, RGB) turned upright into RGBA, followed by the upright width and
// height. Upright pixel (x, y) comes from stored pixel (sx, sy) as the EXIF orientations say.
Bytes upright_rgba(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, int orientation) {
  const bool swap = swaps_sides(orientation);
  const std::uint32_t W = swap ? h : w, H = swap ? w : h;
  Bytes out(static_cast<std::size_t>(W) * H * 4 + 8);
  std::uint8_t* d = out.data();
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x, d += 4) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      const std::uint8_t* s = rgb + (static_cast<std::size_t>(sy) * w + sx) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
  }
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<std::uint8_t>(W >> (8 * i));
    d[4 + i] = static_cast<std::uint8_t>(H >> (8 * i));
  }
  return out;
}

struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }

void quiet(j_common_ptr, int) {}  // warnings (a truncated file, say) decode on, as browsers do

// Feeds the decoder from a file a block at a time: the photo is never held whole.
struct FileSource {
  jpeg_source_mgr pub{};
  int fd = -1;
  off_t at = 0;
  int error = 0;  // errno of a failed read
  std::uint8_t buffer[1 << 16];
};

constexpr JOCTET kFakeEnd[] = {0xFF, JPEG_EOI};

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  ssize_t n;
  do {
    n = ::pread(src->fd, src->buffer, sizeof src->buffer, src->at);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    src->error = errno;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  if (n == 0) {
    // Ended early: an end marker lets the decoder finish with what came, as browsers show it.
    src->pub.next_input_byte = kFakeEnd;
    src->pub.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  src->at += n;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<FileSource*>(cinfo->src);
  if (count <= 0) return;
  const auto left = static_cast<std::size_t>(count);
  if (left <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += left;
    src->pub.bytes_in_buffer -= left;
    return;
  }
  src->at += static_cast<off_t>(left - src->pub.bytes_in_buffer);
  src->pub.bytes_in_buffer = 0;
}

// Everything the decode keeps across the decoder's jump out on an error lives here, outside
// the frame that calls setjmp.
struct Decode {
  jpeg_decompress_struct cinfo{};
  ErrorExit err{};
  std::unique_ptr<FileSource> file;
  Pixels rgb;
  std::vector<JSAMPROW> rows;
  int orientation = 1;
  PhotoSize out;
  bool too_small = false;
};

// Decodes into d.rgb at the smallest scale that still covers the size the page will get, from
// memory or, when d.file is set, from its file.
bool run_decode(Decode& d, const std::uint8_t* data, std::size_t size, std::uint32_t width) {
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = on_jpeg_error;
  d.err.mgr.emit_message = quiet;
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  if (d.file) {
    FileSource& f = *d.file;
    f.pub.init_source = source_init;
    f.pub.fill_input_buffer = source_fill;
    f.pub.skip_input_data = source_skip;
    f.pub.resync_to_restart = jpeg_resync_to_restart;
    f.pub.term_source = source_term;
    d.cinfo.src = &f.pub;
  } else {
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  }
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (d.cinfo.jpeg_color_space != JCS_YCbCr && d.cinfo.jpeg_color_space != JCS_GRAYSCALE &&
      d.cinfo.jpeg_color_space != JCS_RGB)
    return false;  // CMYK and YCCK: left to the page
  for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    d.orientation = exif_orientation(m->data, m->data_length);
    break;
  }
  const PhotoSize stored{d.cinfo.image_width, d.cinfo.image_height};
  d.out = page_decode_size(stored, d.orientation, width);
  if (!d.out.width || !d.out.height) return false;
  const bool swap = swaps_sides(d.orientation);
  const std::uint32_t need_w = swap ? d.out.height : d.out.width, need_h = swap ? d.out.width : d.out.height;
  if (need_w > stored.width || need_h > stored.height) {
    d.too_small = true;
    return false;
  }
  d.cinfo.out_color_space = JCS_RGB;
  d.cinfo.scale_denom = 8;
  for (unsigned m = 1; m <= 8; ++m) {
    d.cinfo.scale_num = m;
    jpeg_calc_output_dimensions(&d.cinfo);
    if (d.cinfo.output_width >= need_w && d.cinfo.output_height >= need_h) break;
  }
  jpeg_start_decompress(&d.cinfo);
  const std::uint32_t ow = d.cinfo.output_width, oh = d.cinfo.output_height;
  d.rgb = pixels(static_cast<std::size_t>(ow) * oh * 3);
  d.rows.resize(oh);
  for (std::uint32_t y = 0; y < oh; ++y) d.rows[y] = d.rgb.get() + static_cast<std::size_t>(y) * ow * 3;
  while (d.cinfo.output_scanline < oh) {
    if (jpeg_read_scanlines(&d.cinfo, d.rows.data() + d.cinfo.output_scanline, oh - d.cinfo.output_scanline) == 0)
      break;  // the data ended early: the rest stays as the decoder left it
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

Result<Bytes> finish(Decode& d, bool ok) {
  jpeg_destroy_decompress(&d.cinfo);
  if (d.file && d.file->error) return fail(system_error_text(d.file->error));
  if (!ok) return fail(d.too_small ? kTooSmallText : kNotJpegText);
  const bool swap = swaps_sides(d.orientation);
  const std::uint32_t tw = swap ? d.out.height : d.out.width, th = swap ? d.out.width : d.out.height;
  Pixels small = area_resample(std::move(d.rgb), d.cinfo.output_width, d.cinfo.output_height, tw, th);
  return upright_rgba(small.get(), tw, th, d.orientation);
}

}  // namespace

int jpeg_orientation(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 1;
  std::size_t p = 2;
  while (p + 4 <= size && data[p] == 0xFF) {
    const std::uint8_t m = data[p + 1];
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01 || m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;  // image data: no Exif block came first
    const std::size_t len = read16(data + p + 2, true);
    if (len < 2 || p + 2 + len > size) break;
    if (m == 0xE1 && len >= 16 && std::memcmp(data + p + 4, "Exif\0\0", 6) == 0)
      return exif_orientation(data + p + 4, len - 2);
    p += 2 + len;
  }
  return 1;
}

PhotoSize page_decode_size(PhotoSize stored, int orientation, std::uint32_t width) {
  const bool swap = swaps_sides(orientation);
  const std::uint64_t W = swap ? stored.height : stored.width, H = swap ? stored.width : stored.height;
  if (!W || !H || !width) return {};
  if (width <= 640) return {width, static_cast<std::uint32_t>((H * width + W - 1) / W)};
  if (width >= W) return {static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)};
  const double k = static_cast<double>(width) / W;
  return {static_cast<std::uint32_t>(std::lround(W * k)), static_cast<std::uint32_t>(std::lround(H * k))};
}

Result<Bytes> decode_jpeg_for_page(const std::uint8_t* data, std::size_t size, std::uint32_t width) {
  if (width == 0 || width > kMostDecodeWidth) return fail(kNotJpegText);
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return fail(kNotJpegText);
  Decode d;
  const bool ok = run_decode(d, data, size, width);
  return finish(d, ok);
}

Result<Bytes> decode_photo_file(const std::string& path, std::uint32_t width) {
  if (has_nul(path)) return fail(kNulPathText);
  if (width == 0 || width > kMostDecodeWidth) return fail(kNotJpegText);
  // Non-blocking: a pipe at the path would otherwise hold the thread until a writer came.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotJpegText);
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMostDecodeFileBytes) return fail(kNotJpegText);
  std::uint8_t head[3];
  ssize_t n;
  do {
    n = ::pread(fd.get(), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(errno_text());
  if (n < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return fail(kNotJpegText);
  Decode d;
  d.file = std::make_unique<FileSource>();
  d.file->fd = fd.get();
  const bool ok = run_decode(d, nullptr, 0, width);
  return finish(d, ok);
}

}  // namespace vantrel
