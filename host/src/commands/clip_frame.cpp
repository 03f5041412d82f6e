// Clip frames for thumbnails: playbin on the clip's descriptor, video only, into an app sink
// that takes RGBA at the page's width.
#include "commands/clip_frame.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "commands/photo_decode.h"

namespace vantrel {

namespace {

constexpr guint kPlayVideoOnly = 1;  // playbin's "video" flag alone: no audio, no subtitles
constexpr int kDecodeThreads = 1;

// A thumbnail needs a few frames decoded, not frame threads: with a thread per core for each of
// three clips at a time, the window process held 700 MB after 1080p clips and decoded them slower.
void on_element_setup(GstElement*, GstElement* element, gpointer) {
  GstElementFactory* f = gst_element_get_factory(element);
  const gchar* name = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : nullptr;
  if (name && g_str_has_prefix(name, "avdec_") &&
      g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
    g_object_set(element, "max-threads", kDecodeThreads, nullptr);
}

// The pipelines' threads leave freed memory in the allocator's pools, which the process would
// keep (150 MB more after 1080p clips). Handing it back costs about a decode, so it is done when
// no clip is decoding, and every kTrimEvery decodes.
std::atomic<int> decoding{0};
std::atomic<unsigned> decoded{0};
constexpr unsigned kTrimEvery = 32;

// Counts a decode while it lasts; made before the pipeline, so it ends after the pipeline is freed.
struct Decoding {
  Decoding() { decoding.fetch_add(1); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
  ~Decoding() {
    const bool idle = decoding.fetch_sub(1) == 1;
    if (idle || decoded.fetch_add(1) % kTrimEvery == kTrimEvery - 1) malloc_trim(0);
  }
};

bool gst_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gst_init_check(nullptr, nullptr, nullptr); });
  return ready;
}

template <class T>
struct GstRef {
  T* p = nullptr;
  explicit GstRef(T* v) : p(v) {}
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  ~GstRef() {
    if (p) gst_object_unref(p);
  }
};

using Clock = std::chrono::steady_clock;

// Waits for the pipeline to settle after a state change or a seek; false on an error or when the
// deadline passes.
bool settled(GstBus* bus, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(left),
                                             static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
  if (!m) return false;
  const bool done = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE;
  gst_message_unref(m);
  return done;
}

void put_le(Bytes& out, const void* v, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(v);
  out.insert(out.end(), b, b + n);  // the machines this runs on are little-endian
}

}  // namespace

std::int64_t clip_frame_time(std::int64_t duration_ns) {
  if (duration_ns <= 0) return 2 * GST_SECOND / 3;
  return std::min<std::int64_t>(GST_SECOND, duration_ns / 3);
}

Result<Bytes> decode_clip_frame_file(const std::string& path, std::uint32_t width, int limit_ms) {
  if (has_nul(path)) return fail(kNulPathText);
  if (width == 0 || width > kMostDecodeWidth) return fail(kNoClipFrameText);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return fail(kNoClipFrameText);
  if (!gst_ready()) return fail(kNoClipFrameText);
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  const Decoding counted;

  GstRef<GstElement> play(gst_element_factory_make("playbin", nullptr));
  GstElement* flip = gst_element_factory_make("videoflip", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!play.p || !flip || !convert || !scale || !sink) {
    for (GstElement* e : {flip, convert, scale, sink})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return fail(kNoClipFrameText);
  }
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), flip, convert, scale, sink, nullptr);
  // The player turns a clip by its orientation tag; so does "auto".
  gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
  // The height follows the clip's proportions; the bound keeps a crafted sliver of a clip from
  // asking for gigabytes.
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT, static_cast<int>(width),
                          "height", GST_TYPE_INT_RANGE, 1, static_cast<int>(kMostDecodeWidth), "pixel-aspect-ratio",
                          GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1u, nullptr);
  gst_caps_unref(caps);
  gst_element_link_many(flip, convert, scale, sink, nullptr);
  GstPad* in = gst_element_get_static_pad(flip, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
  gst_object_unref(in);
  // The descriptor opened above, not the path again: what was checked is what is read.
  gchar* uri = g_strdup_printf("fd://%d", fd.get());
  g_object_set(play.p, "uri", uri, "video-sink", bin, "flags", kPlayVideoOnly, nullptr);
  g_signal_connect(play.p, "element-setup", G_CALLBACK(on_element_setup), nullptr);
  g_free(uri);

  GstRef<GstBus> bus(gst_element_get_bus(play.p));
  Result<Bytes> out = fail(kNoClipFrameText);
  if (gst_element_set_state(play.p, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && settled(bus.p, deadline)) {
    gint64 duration = -1;
    if (!gst_element_query_duration(play.p, GST_FORMAT_TIME, &duration)) duration = -1;
    const bool sought = gst_element_seek_simple(play.p, GST_FORMAT_TIME,
                                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                clip_frame_time(duration));
    GstSample* sample =
        sought && settled(bus.p, deadline) ? gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 0) : nullptr;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (sample && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      const auto w = static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame));
      const auto h = static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame));
      const auto* px = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      Bytes body;
      body.reserve(std::size_t{w} * h * 4 + 16);
      const std::size_t row = std::size_t{w} * 4;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* from = px + static_cast<std::ptrdiff_t>(y) * stride;
        body.insert(body.end(), from, from + row);
      }
      const double seconds = duration > 0 ? static_cast<double>(duration) / GST_SECOND : 0.0;
      put_le(body, &seconds, sizeof seconds);
      put_le(body, &w, sizeof w);
      put_le(body, &h, sizeof h);
      gst_video_frame_unmap(&frame);
      out = std::move(body);
    }
    if (sample) gst_sample_unref(sample);
  }
  gst_element_set_state(play.p, GST_STATE_NULL);
  return out;
}

}  // namespace vantrel
