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

// The exit status of every start-up that cannot go on.
inline constexpr int kStartupFailureStatus = 101;
// The product's name as people see it: the window's title, the about box, dialogs.
inline constexpr std::string_view kProductName = "Vantrel";
// The one window's label, and the pattern the access rules grant to.
inline constexpr std::string_view kMainWindowLabel = "main";
// The window icon is a square of this many pixels a side, four bytes (RGBA) each.
inline constexpr std::size_t kIconSide = 32;
// The stack of the thread that builds the context.
inline constexpr std::size_t kContextStackSize = std::size_t{8} << 20;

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
  std::array<std::uint8_t, kIconSide * kIconSide * 4> icon_rgba;
  std::vector<std::string_view> page_scripts;  // injected at document start, in this order
  AccessRules access;
};

// Builds the context from values fixed at build time. Throws std::runtime_error when a fixed
// value does not parse (the version or the window pattern).
AppContext build_app_context(AssetTable assets);

// Runs build on a new thread with an 8 MiB stack and waits for it. Every failure is fatal: a
// report on stderr and exit status kStartupFailureStatus.
AppContext build_context_on_thread(const std::function<AppContext()>& build,
                                   std::size_t stack_size = kContextStackSize);

// The dialog service's page script, compiled in from shell/scripts/.
std::string_view dialog_script();

}  // namespace vantrel
