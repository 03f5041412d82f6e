// Reads a rectangle of the X screen (the DISPLAY of xvfb-run), so that app tests and benchmarks
// see what the window actually painted rather than what the page's tree holds.
//
//   vantrel_screen_watch grab X Y W H        one picture of the rectangle
//   vantrel_screen_watch watch X Y W H       a picture whenever the rectangle has changed, until
//                                            stopped
//
// Watching waits for the server's damage reports instead of polling: reading the screen over and
// over keeps the server busy, and the window's own drawing then waits for it.
//
// Each picture goes to standard output as a line "F <wall-clock ms> <W> <H>" followed by W*H*3
// bytes of RGB.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Rect {
  int x, y;
  unsigned w, h;
};

double wall_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// The rectangle as the server holds it, and as RGB. Pictures are compared in the server's own
// form, which is a plain copy; only changed ones are turned into RGB.
struct Picture {
  std::vector<char> raw;
  std::vector<std::uint8_t> rgb;
};

bool read_rect(Display* dpy, Window root, const Rect& r, Picture& out, bool with_rgb) {
  XImage* img = XGetImage(dpy, root, r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
  if (!img) return false;
  out.raw.assign(img->data, img->data + static_cast<std::size_t>(img->bytes_per_line) * r.h);
  out.rgb.clear();
  if (with_rgb) {
    out.rgb.reserve(static_cast<std::size_t>(r.w) * r.h * 3);
    for (unsigned y = 0; y < r.h; ++y) {
      for (unsigned x = 0; x < r.w; ++x) {
        const unsigned long px = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
        out.rgb.push_back(static_cast<std::uint8_t>((px >> 16) & 0xFF));
        out.rgb.push_back(static_cast<std::uint8_t>((px >> 8) & 0xFF));
        out.rgb.push_back(static_cast<std::uint8_t>(px & 0xFF));
      }
    }
  }
  XDestroyImage(img);
  return true;
}

bool write_picture(double at, const Rect& r, const std::vector<std::uint8_t>& rgb) {
  if (std::printf("F %.1f %u %u\n", at, r.w, r.h) < 0) return false;
  if (std::fwrite(rgb.data(), 1, rgb.size(), stdout) != rgb.size()) return false;
  return std::fflush(stdout) == 0;
}

bool parse_int(const char* text, long& out) {
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return end && end != text && *end == '\0';
}

bool overlaps(const Rect& r, const XRectangle& a) {
  return a.x < r.x + static_cast<int>(r.w) && r.x < a.x + a.width && a.y < r.y + static_cast<int>(r.h) &&
         r.y < a.y + a.height;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  long v[4] = {0, 0, 0, 0};
  bool ok = (mode == "grab" || mode == "watch") && argc == 6;
  for (int i = 0; ok && i < 4; ++i) ok = parse_int(argv[2 + i], v[i]);
  if (!ok || v[2] <= 0 || v[3] <= 0) {
    std::fprintf(stderr, "usage: %s grab|watch X Y W H\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "%s: no X display\n", argv[0]);
    return 1;
  }
  const Rect r{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<unsigned>(v[2]),
               static_cast<unsigned>(v[3])};
  const Window root = DefaultRootWindow(dpy);
  int damage_event = 0, damage_error = 0;
  if (mode == "watch" && !XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::fprintf(stderr, "%s: the X server reports no damage\n", argv[0]);
    return 1;
  }
  Picture last, now;
  if (!read_rect(dpy, root, r, last, true) || !write_picture(wall_ms(), r, last.rgb)) return 1;
  if (mode == "grab") return 0;
  XDamageCreate(dpy, root, XDamageReportRawRectangles);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type != damage_event + XDamageNotify) continue;
    const auto* de = reinterpret_cast<const XDamageNotifyEvent*>(&ev);
    if (!overlaps(r, de->area)) continue;
    const double at = wall_ms();
    if (!read_rect(dpy, root, r, now, false)) return 1;
    if (now.raw == last.raw) continue;
    if (!read_rect(dpy, root, r, now, true)) return 1;
    if (!write_picture(at, r, now.rgb)) return 0;  // the reader has gone
    std::swap(last, now);
  }
}
