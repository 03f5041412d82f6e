// The events group as glue: the core keeps the page's listeners (protocol/window_call.h); here
// events reach them in their web views.
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

void GtkApp::emit_window_event(const std::string& event, const nlohmann::json& payload) {
  emit(event, payload, ctx_.window.label);
}

// To every listener of the event, or only to those in the window labelled target.
void GtkApp::emit(const std::string& event, const nlohmann::json& payload, const std::string& target) {
  auto label = [this](EventListeners::View view) { return label_of(static_cast<WebKitWebView*>(view)); };
  for (const auto& [id, view] : listeners_.receivers(event, target, label)) {
    std::string js = delivery_script(st_->key, id, event, payload);
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view), js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void GtkApp::forget_listeners(WebKitWebView* v) { listeners_.forget(v); }

void GtkApp::events_command(const std::string& cmd, const nlohmann::json& args, WebKitWebView* v,
                            const Responder& respond) {
  respond(listeners_.command(
      cmd, args, v, [this](const std::string& event, const nlohmann::json& payload, const std::string& target) {
        emit(event, payload, target);
      }));
}

}  // namespace vantrel::shell::gtk
