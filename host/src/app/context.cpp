#include "app/context.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

namespace vantrel {
namespace scripts {
extern const std::string_view bridge_js;
extern const std::string_view dialog_api_js;
extern const std::string_view dialog_alert_js;
}  // namespace scripts

std::string_view dialog_script() { return scripts::dialog_alert_js; }

namespace {

// A warm disc on a transparent square: the default window icon.
std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      double d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* p = &px[(y * 32 + x) * 4];
      if (d > 15) continue;  // fully transparent outside the disc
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
  auto version = parse_semver(VANTREL_VERSION);
  if (!version) throw std::runtime_error("the version \"" VANTREL_VERSION "\" is not a semantic version");
  auto access = build_access_rules("main");
  if (!access) throw std::runtime_error("the window pattern \"main\" does not compile");

  WindowConfig window{};
  window.label = "main";
  window.url = "index.html";
  window.title = "Vantrel";
  window.width = 1440;
  window.height = 900;
  window.min_width = 1024;
  window.min_height = 640;
  window.background = {27, 27, 28, 255};

  return AppContext{
      .package = {"Vantrel", VANTREL_VERSION, "app.vantrel.desktop", "Vantrel", "",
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

struct ThreadJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
};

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

AppContext build_context_on_thread(const std::function<AppContext()>& build, std::size_t stack_size) {
  ThreadJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t tid;
  if (err == 0) err = pthread_create(&tid, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
  }
  pthread_join(tid, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "failed to create the generated application context\n");
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
  }
  return std::move(*job.result);
}

}  // namespace vantrel
