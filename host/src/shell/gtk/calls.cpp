// A page call's way through the window: the key and route checks, the access rules, and the
// shell's own commands (plugins, application, window queries).
#include "shell/gtk/gtk_app.h"

namespace vantrel::shell::gtk {

// Order matters: the key is checked before any field is read, so a body without it gets only
// kNoKeyText and reaches no route. The label is the window's label only when v is this window's
// view, and local comes from the page's URI. A route other than invoke, shell or test (test exists
// only when built with VANTREL_AUTOMATION) falls through to the unknown-route error.
void GtkApp::handle_call(WebKitWebView* v, const nlohmann::json& body, const Responder& respond) {
  if (!carries_key(body, st_->key)) {
    respond(Reply::error(std::string(kNoKeyText)));
    return;
  }
  std::string label = label_of(v);
  bool local = is_app_page(v ? webkit_web_view_get_uri(v) : nullptr);
  std::string route = call_field(body, "route");
  std::string cmd = call_field(body, "cmd");
  nlohmann::json args = call_args(body);

  if (route == "invoke") {
    // Host commands are outside the access rules, but only the app's own page may call them.
    if (!local || label.empty()) {
      respond(Reply::error(std::string(kNotAppPageText)));
      return;
    }
    // The command table may be unset. A false return means no handler took the command, so for cmd
    // "save" the page gets "command save not found". On true, answering is left to the handler
    // through respond.
    if (!st_->commands || !st_->commands(cmd, args, respond))
      respond(Reply::error("command " + cmd + " not found"));
    return;
  }
  if (route == "shell") {
    std::string group = call_field(body, "group");
    // The grant is checked per group and command, for this window's label and whether the page is
    // local. For group "fs", cmd "read" on window "main", the error names fs.read and window
    // "main".
    if (!ctx_.access.allows(group, cmd, label, local)) {
      respond(Reply::error(group + "." + cmd + " not allowed on window \"" + label +
                           "\": the command is not in the window's grant"));
      return;
    }
    shell_command(group, cmd, args, v, respond);
    return;
  }
#ifdef VANTREL_AUTOMATION
  if (route == "test") {
    test_command(cmd, args, respond);
    return;
  }
#endif
  respond(Reply::error("unknown call route " + route));
}

// Plugins are searched first, so a plugin named like a built-in group that offers cmd takes the
// call. A plugin whose name matches but lacks cmd is skipped, and the search goes on to the
// built-ins.
void GtkApp::shell_command(const std::string& group, const std::string& cmd, const nlohmann::json& args,
                           WebKitWebView* v, const Responder& respond) {
  for (auto& p : st_->plugins) {
    if (p.name != group) continue;
    auto op = p.operations.find(cmd);
    if (op != p.operations.end()) {
      // The site carries the caller's label, which is empty for a foreign view, and this window.
      CallSite site{label_of(v), window_};
      op->second(site, args, respond);
      return;
    }
  }
  if (group == "events") return events_command(cmd, args, v, respond);
  // An application command other than these four falls through to the final error.
  if (group == "application") {
    if (cmd == "name") return respond(Reply::json(ctx_.package.product_name));
    if (cmd == "version") return respond(Reply::json(ctx_.package.version));
    if (cmd == "identifier") return respond(Reply::json(ctx_.package.identifier));
    if (cmd == "shell_version")
      return respond(Reply::json("webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
                                 std::to_string(webkit_get_minor_version()) + "." +
                                 std::to_string(webkit_get_micro_version())));
  }
  // window_ is checked here because window_query casts it without checking.
  if (group == "window" && window_) {
    // An empty optional means the command is unknown, whereas a JSON null such as
    // toggle_maximize's is still sent as an answer.
    if (auto answer = window_query(cmd)) return respond(Reply::json(*answer));
  }
  respond(Reply::error(group + "." + cmd + " is not offered by this window shell"));
}

std::optional<nlohmann::json> GtkApp::window_query(const std::string& cmd) {
  GtkWindow* w = GTK_WINDOW(window_);
  GdkWindow* gw = gtk_widget_get_window(window_);
  // An unrealized window has no GdkWindow, so state is zero and is_fullscreen and is_minimized
  // answer false.
  GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  int x = 0, y = 0, width = 0, height = 0;
  if (cmd == "list") return nlohmann::json::array({ctx_.window.label});
  if (cmd == "title") return std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (cmd == "scale_factor") return gtk_widget_get_scale_factor(window_);
  // Without a view, inner_size gives no answer and ends in the not-offered error.
  if (cmd == "inner_size" && view_) {
    return nlohmann::json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_))},
                          {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_))}};
  }
  if (cmd == "outer_size") {
    gtk_window_get_size(w, &width, &height);
    return nlohmann::json{{"width", width}, {"height", height}};
  }
  // Both positions come from the same GTK call, so inner and outer position are always equal.
  if (cmd == "inner_position" || cmd == "outer_position") {
    gtk_window_get_position(w, &x, &y);
    return nlohmann::json{{"x", x}, {"y", y}};
  }
  if (cmd == "is_fullscreen") return bool(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (cmd == "is_minimized") return bool(state & GDK_WINDOW_STATE_ICONIFIED);
  if (cmd == "is_maximized") return bool(gtk_window_is_maximized(w));
  if (cmd == "is_focused") return bool(gtk_window_is_active(w));
  if (cmd == "is_decorated") return bool(gtk_window_get_decorated(w));
  // is_maximizable is answered from resizability.
  if (cmd == "is_resizable" || cmd == "is_maximizable") return bool(gtk_window_get_resizable(w));
  // This and is_always_on_top come from configuration, not from the live window.
  if (cmd == "is_minimizable") return ctx_.window.minimizable;
  if (cmd == "is_closable") return bool(gtk_window_get_deletable(w));
  if (cmd == "is_visible") return bool(gtk_widget_is_visible(window_));
  if (cmd == "is_enabled") return bool(gtk_widget_is_sensitive(window_));
  if (cmd == "is_always_on_top") return ctx_.window.always_on_top;
  if (cmd == "toggle_maximize") {
    toggle_maximize();
    return nullptr;
  }
  return std::nullopt;
}

// Any view but this window's, or null, gets an empty label, which fails the invoke check and never
// matches a non-empty emit target.
std::string GtkApp::label_of(WebKitWebView* v) const { return v && v == view_ ? ctx_.window.label : std::string(); }

}  // namespace vantrel::shell::gtk
