// The events group: the page's listeners, and events sent to them from the page or the window.
#include "shell/gtk/gtk_app.h"

namespace vantrel::shell::gtk {

// Only listeners registered from this window's own view match, since label_of names no other view.
void GtkApp::emit_window_event(const std::string& event, const nlohmann::json& payload) {
  emit(event, payload, ctx_.window.label);
}

// To every listener of the event, or only to those in the window labelled target.
void GtkApp::emit(const std::string& event, const nlohmann::json& payload, const std::string& target) {
  // An empty target reaches every listener of the event. Otherwise the listener's view must carry
  // that label.
  for (const auto& [id, l] : listeners_) {
    if (l.event != event || (!target.empty() && label_of(l.view) != target)) continue;
    // Every argument is passed through to_json_text to become a script literal. The vantrelHost
    // guard makes the script do nothing on a page without the bridge.
    std::string js = "window.vantrelHost&&window.vantrelHost._deliver(" + to_json_text(st_->key) + "," +
                     std::to_string(id) + "," + to_json_text(event) + "," + to_json_text(payload) + ")";
    // No callback is passed, so delivery is fire-and-forget and failures go unseen.
    webkit_web_view_evaluate_javascript(l.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Removes every listener that view registered, so later emits no longer evaluate script in it.
void GtkApp::forget_listeners(WebKitWebView* v) {
  std::erase_if(listeners_, [v](const auto& entry) { return entry.second.view == v; });
}

void GtkApp::events_command(const std::string& cmd, const nlohmann::json& args, WebKitWebView* v,
                            const Responder& respond) {
  // A missing or non-string event gives the error below, even for unlisten, which otherwise uses
  // only id.
  std::string event = args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
  nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
  if (event.empty()) return respond(Reply::error("events." + cmd + ": the event name is missing"));
  if (cmd == "listen") {
    std::uint64_t id = ++last_listener_;
    listeners_[id] = {v, event};
    return respond(Reply::json(id));
  }
  if (cmd == "unlisten") {
    // A missing, unknown or non-unsigned id is ignored, and the answer is still null.
    if (args.contains("id") && args["id"].is_number_unsigned()) listeners_.erase(args["id"].get<std::uint64_t>());
    return respond(Reply::json(nullptr));
  }
  if (cmd == "emit") {
    emit(event, payload);
    return respond(Reply::json(nullptr));
  }
  if (cmd == "emit_to") {
    // A missing target becomes empty, so emit_to then behaves like emit.
    std::string target = args.contains("target") && args["target"].is_string() ? args["target"].get<std::string>() : "";
    emit(event, payload, target);
    return respond(Reply::json(nullptr));
  }
  respond(Reply::error("events." + cmd + " is not offered by this window shell"));
}

}  // namespace vantrel::shell::gtk
