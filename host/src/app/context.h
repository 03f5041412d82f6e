#pragma once
// Everything fixed about the application that the window shell needs when it starts.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/access.h"
#include "app/assets.h"
#include "app/semver.h"

namespace vantrel {

// The process status after every start-up failure.
inline constexpr int kStartupFailureStatus = 101;

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application's own content
  std::string title;
  int width, height;
  int min_width, min_height;
  Rgba background;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, focusable = true;
  bool drag_drop = true, scripts = true;
  bool fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool private_browsing = false;
};

struct PackageInfo {
  std::string product_name, version, identifier, package_name, authors, description, crate_name;
};

struct AppContext {
  PackageInfo package;
  SemVer version;
  WindowConfig window;
  bool global_script_interface = true;
  AssetTable assets;
  std::array<std::uint8_t, 32 * 32 * 4> icon_rgba;
  std::vector<std::string_view> page_scripts;  // injected at document start, in this order
  AccessRules access;
};

// Builds the context from values fixed at build time. Throws std::runtime_error when a fixed
// value does not parse (the version or the window pattern).
AppContext build_app_context(AssetTable assets);

// Runs build on a new thread with an 8 MiB stack and waits for it. Every failure is fatal: a
// report on stderr and exit status 101.
AppContext build_context_on_thread(const std::function<AppContext()>& build,
                                   std::size_t stack_size = 8u << 20);

// The dialog service's page script, compiled in from shell/scripts/.
std::string_view dialog_script();

}  // namespace vantrel
