#pragma once
// The GTK shell's application: one window with one web view. Each of its jobs has a file of its
// own beside this one (start and run, window, menu, drops, schemes, bridge, calls, events,
// automation).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/page_call.h"
#include "protocol/window_call.h"
#include "shell/shell_gtk.h"

namespace vantrel::shell {

struct Builder::State {
  std::string key;  // per-run; every page call must present it
  std::vector<Plugin> plugins;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  CommandHandler commands;
  SetupHook setup;
};

namespace gtk {

class GtkApp final : public App {
 public:
  GtkApp(AppContext ctx, std::unique_ptr<Builder::State> st) : ctx_(std::move(ctx)), st_(std::move(st)) {}

  // application.cpp
  void init();
  [[noreturn]] void run() override;

 private:
  // window.cpp
  void open_window(bool controlled);
  std::string start_url() const;
  void load_start_page();
  void load_changed(WebKitWebView* v, WebKitLoadEvent e);
  void show_status(const std::string& text);
  void reload_after(WebKitWebProcessTerminationReason reason);
  void set_window_background(const Rgba& bg);
  static gboolean decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer);

  // menu.cpp
  GtkWidget* build_menu_bar();
  void edit(const char* command);
  void toggle_maximize();

  // drops.cpp
  void connect_drops();
  void drop_uris(const std::vector<std::string>& uris, int x, int y);
  static bool is_file_drag(GdkDragContext* dc);

  // events.cpp
  void emit_window_event(const std::string& event, const nlohmann::json& payload);
  void emit(const std::string& event, const nlohmann::json& payload, const std::string& target = {});
  void forget_listeners(WebKitWebView* v);
  void events_command(const std::string& cmd, const nlohmann::json& args, WebKitWebView* v, const Responder& respond);

  // schemes.cpp
  void serve_asset(WebKitURISchemeRequest* request);
  static void serve_scheme(const SchemeHandler& handler, WebKitURISchemeRequest* request);

  // bridge.cpp
  gboolean on_user_message(WebKitWebView* v, WebKitUserMessage* message);

  // calls.cpp
  void handle_call(WebKitWebView* v, const nlohmann::json& body, const Responder& respond);
  void shell_command(const std::string& group, const std::string& cmd, const nlohmann::json& args, WebKitWebView* v,
                     const Responder& respond);
  std::optional<nlohmann::json> window_query(const std::string& cmd);
  std::string label_of(WebKitWebView* v) const;

#ifdef VANTREL_AUTOMATION
  // automation.cpp
  void allow_automation();
  static std::string_view test_channel_script();
  void test_command(const std::string& cmd, const nlohmann::json& args, const Responder& respond);
#endif

  static constexpr const char* kPageStoppedText =
      "The page stopped unexpectedly and was reloaded. Open your folder again to carry on with your saved plan.";
  static constexpr const char* kPageOutOfMemoryText =
      "The page ran out of memory and was reloaded. Open your folder again to carry on with your saved plan.";
  static constexpr const char* kPageKeepsStoppingText =
      "The page keeps stopping unexpectedly. Quit Vantrel and start it again; your saved plan is kept.";
  static constexpr std::size_t kMaxReloads = 3;             // within kTerminationWindow
  static constexpr gint64 kTerminationWindow = 60'000'000;  // microseconds

  AppContext ctx_;
  std::unique_ptr<Builder::State> st_;
  WebKitWebContext* web_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string media_base_;
  bool automation_ = false;
  bool dragging_ = false;
  std::string notice_;                // for the status line once the reloaded page is there
  std::vector<gint64> terminations_;  // when the page's web process ended lately
  EventListeners listeners_;
};

}  // namespace gtk
}  // namespace vantrel::shell
