// Building the application context from values fixed at build time, on a thread of its own.
#include "app/context.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>

#include "base/sys.h"

namespace vantrel {
namespace scripts {
extern const std::string_view bridge_js;
extern const std::string_view dialog_api_js;
extern const std::string_view dialog_alert_js;
}  // namespace scripts

// Unlike bridge_js and dialog_api_js, this script is not placed in page_scripts; it is handed out
// only through this function.
std::string_view dialog_script() { return scripts::dialog_alert_js; }

namespace {

// A warm disc on a transparent square: the default window icon.
std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
  // The array starts zeroed, so every pixel skipped by the continue below keeps alpha 0 and stays
  // fully transparent.
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  constexpr double kCentre = kIconSide / 2.0;
  for (std::size_t y = 0; y < kIconSide; ++y)
    for (std::size_t x = 0; x < kIconSide; ++x) {
      // The 0.5 samples each pixel at its centre, so the disc is symmetric: with a side of 32 the
      // centre is 16, pixel 15 gets dx -0.5 and pixel 16 gets +0.5.
      double dx = static_cast<double>(x) + 0.5 - kCentre, dy = static_cast<double>(y) + 0.5 - kCentre;
      double d = std::sqrt(dx * dx + dy * dy);
      // Rows are stored one after another at four bytes a pixel, so pixel (x, y) starts at (y * 32
      // + x) * 4.
      std::uint8_t* p = &px[(y * kIconSide + x) * 4];
      if (d > 15) continue;  // fully transparent outside the disc
      // Within distance 7 of the centre the pixel takes the inner colour, and from 7 to 15 it
      // takes the ring colour.
      bool sun = d < 7;
      p[0] = sun ? 0xF2 : 0x1B;
      p[1] = sun ? 0xA6 : 0x1B;
      p[2] = sun ? 0x3B : 0x1C;
      p[3] = 0xFF;
    }
  return px;
}

}  // namespace

AppContext build_app_context(AssetTable assets) {
  // Start-up cannot go on without these: the thread that builds the context reports the text.
  auto version = parse_semver(VANTREL_VERSION);
  // When this runs under build_context_on_thread, context_thread_main catches the exception and
  // prints its text before start-up stops.
  if (!version) throw std::runtime_error(version.error());
  auto access = build_access_rules(std::string(kMainWindowLabel));
  if (!access) throw std::runtime_error(access.error());

  WindowConfig window{};
  window.label = kMainWindowLabel;
  window.url = "index.html";
  window.title = kProductName;
  window.width = 1440;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 640;
  window.background = {27, 27, 28, 255};

  // Designated initialisers must follow AppContext's declaration order, so reordering the fields
  // in the header means reordering them here. The package list fills PackageInfo in its field
  // order, with authors left empty.
  return AppContext{
      .package = {std::string(kProductName), VANTREL_VERSION, "app.vantrel.desktop", std::string(kProductName), "",
                  "Plan social posts from a folder of footage.", "corvand"},
      .version = *version,
      .window = window,
      .global_script_interface = true,
      .assets = std::move(assets),
      .icon_rgba = make_icon(),
      .page_scripts = {scripts::bridge_js, scripts::dialog_api_js},
      .access = std::move(*access),
  };
}

namespace {

// The build field points at the caller's function, which outlives the thread because the caller
// joins before it returns. The result field stays empty unless build returned normally.
struct ThreadJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
};

// Every exception is caught here so that none escapes the thread function. An empty result is how
// a failure reaches the waiting caller.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'app-context' failed while building the application context: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'app-context' failed while building the application context\n");
  }
  return nullptr;
}

}  // namespace

// The job lives on the caller's stack; passing its address to the new thread works only because of
// the join below.
AppContext build_context_on_thread(const std::function<AppContext()>& build, std::size_t stack_size) {
  ThreadJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // This can fail, for example for a size below the system minimum. In that case no thread is
  // created and err is reported below.
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t tid;
  if (err == 0) err = pthread_create(&tid, &attr, context_thread_main, &job);
  // The attributes are destroyed whether or not creation succeeded; the new thread does not need
  // them afterwards.
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", system_error_text(err).c_str());
    std::fflush(stderr);
    // _Exit runs neither atexit handlers nor stdio flushing, so stderr has to be flushed first or
    // the message could be lost.
    std::_Exit(kStartupFailureStatus);
  }
  // The result is read only after the join, so no other thread writes it while it is being read.
  pthread_join(tid, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to create the generated application context\n");
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
  }
  return std::move(*job.result);
}

}  // namespace vantrel
