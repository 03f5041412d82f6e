// A page call's way through the window, as glue over the core's checks (protocol/window_call.h):
// host commands to the command handler, and the shell's own commands (plugins, application,
// window queries).
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

void GtkApp::handle_call(WebKitWebView* v, const nlohmann::json& body, const Responder& respond) {
#ifdef VANTREL_AUTOMATION
  // The flag only tells route_call whether the test route exists; a test call in a build without
  // it is refused there, so the Test case below is not reached.
  constexpr bool kTestChannel = true;
#else
  constexpr bool kTestChannel = false;
#endif
  // The caller's label is empty for any view other than this window's own, and a null view counts
  // as having no URI for the app-page check.
  Caller caller{label_of(v), is_app_page(v ? webkit_web_view_get_uri(v) : nullptr)};
  CallDecision decision = route_call(body, st_->key, caller, ctx_.access, kTestChannel);
  if (!decision.call) return respond(Reply::error(decision.refusal));
  const RoutedCall& call = *decision.call;
  switch (call.route) {
    case CallRoute::Invoke:
      // A missing handler and a handler that returns false both count as an unknown command; a
      // handler that returns true has taken over answering through respond.
      if (!st_->commands || !st_->commands(call.cmd, call.args, respond))
        respond(Reply::error("command " + call.cmd + " not found"));
      return;
    case CallRoute::Shell: return shell_command(call.group, call.cmd, call.args, v, respond);
    case CallRoute::Test:
#ifdef VANTREL_AUTOMATION
      return test_command(call.cmd, call.args, respond);
#else
      return respond(Reply::error("unknown call route test"));  // never routed here without the channel
#endif
  }
}

void GtkApp::shell_command(const std::string& group, const std::string& cmd, const nlohmann::json& args,
                           WebKitWebView* v, const Responder& respond) {
  // Plugins are searched first, by group name, so a plugin named "events", "application" or
  // "window" that offers the command answers before the built-in handling. A plugin of the group
  // without that command falls through to the checks below.
  for (auto& p : st_->plugins) {
    if (p.name != group) continue;
    auto op = p.operations.find(cmd);
    if (op != p.operations.end()) {
      // The site carries the caller's label and this window's widget; dialog.cpp uses the widget
      // as the parent of its dialogs.
      CallSite site{label_of(v), window_};
      op->second(site, args, respond);
      return;
    }
  }
  if (group == "events") return events_command(cmd, args, v, respond);
  if (group == "application") {
    if (cmd == "name") return respond(Reply::json(ctx_.package.product_name));
    if (cmd == "version") return respond(Reply::json(ctx_.package.version));
    if (cmd == "identifier") return respond(Reply::json(ctx_.package.identifier));
    // The shell version is built from the running WebKit's major, minor and micro numbers; an
    // application command not listed here falls through to the final error.
    if (cmd == "shell_version")
      return respond(Reply::json("webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
                                 std::to_string(webkit_get_minor_version()) + "." +
                                 std::to_string(webkit_get_micro_version())));
  }
  // Window commands are answered only once the window exists; before that every one of them gets
  // the not-offered error.
  if (group == "window" && window_) {
    // window_query gives no value for an unknown name, or for the inner size when there is no
    // view, and both end at the error below.
    if (auto answer = window_query(cmd)) return respond(Reply::json(*answer));
  }
  respond(Reply::error(group + "." + cmd + " is not offered by this window shell"));
}

std::optional<nlohmann::json> GtkApp::window_query(const std::string& cmd) {
  std::optional<WindowQuery> query = window_query_named(cmd);
  if (!query) return std::nullopt;
  GtkWindow* w = GTK_WINDOW(window_);
  // The GDK window exists only once the widget is realized; until then the state is zero, so the
  // fullscreen and minimized answers are false.
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  int x = 0, y = 0, width = 0, height = 0;
  switch (*query) {
    // The shell has one window, so the list holds only its configured label.
    case WindowQuery::List: return nlohmann::json::array({ctx_.window.label});
    case WindowQuery::Title: return std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    case WindowQuery::ScaleFactor: return gtk_widget_get_scale_factor(window_);
    case WindowQuery::InnerSize:
      if (!view_) return std::nullopt;
      // The inner size is the web view's allocated size, not the window's.
      return nlohmann::json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_))},
                            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_))}};
    case WindowQuery::OuterSize:
      gtk_window_get_size(w, &width, &height);
      return nlohmann::json{{"width", width}, {"height", height}};
    case WindowQuery::InnerPosition:
    // Both positions come from the same gtk_window_get_position call, so the inner one carries no
    // offset for a frame.
    case WindowQuery::OuterPosition: gtk_window_get_position(w, &x, &y); return nlohmann::json{{"x", x}, {"y", y}};
    case WindowQuery::IsFullscreen: return bool(state & GDK_WINDOW_STATE_FULLSCREEN);
    case WindowQuery::IsMinimized: return bool(state & GDK_WINDOW_STATE_ICONIFIED);
    case WindowQuery::IsMaximized: return bool(gtk_window_is_maximized(w));
    case WindowQuery::IsFocused: return bool(gtk_window_is_active(w));
    case WindowQuery::IsDecorated: return bool(gtk_window_get_decorated(w));
    case WindowQuery::IsResizable: return bool(gtk_window_get_resizable(w));
    // GTK has no switch of its own for it: a window that cannot be resized cannot be maximized.
    case WindowQuery::IsMaximizable: return ctx_.window.maximizable && gtk_window_get_resizable(w);
    // These three answers come from the app's configuration, not from GTK.
    case WindowQuery::IsMinimizable: return ctx_.window.minimizable;
    case WindowQuery::IsClosable: return bool(gtk_window_get_deletable(w));
    case WindowQuery::IsVisible: return bool(gtk_widget_is_visible(window_));
    case WindowQuery::IsEnabled: return bool(gtk_widget_is_sensitive(window_));
    case WindowQuery::IsAlwaysOnTop: return ctx_.window.always_on_top;
    // The one action here: the maximize state flips and the page gets null.
    case WindowQuery::ToggleMaximize: toggle_maximize(); return nullptr;
  }
  return std::nullopt;
}

// A null view or any view other than this window's gets an empty label, which Caller takes as a
// call not from the window's view.
std::string GtkApp::label_of(WebKitWebView* v) const { return v && v == view_ ? ctx_.window.label : std::string(); }

}  // namespace vantrel::shell::gtk
