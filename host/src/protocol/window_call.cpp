// A page call to the window, read without the toolkit: routes, checks, listeners, queries.
#include "protocol/window_call.h"

#include <algorithm>

#include "commands/args.h"
#include "protocol/page_call.h"

namespace vantrel {

namespace {

// A decision that routes nothing and carries text as the refusal.
CallDecision refuse(std::string text) { return {std::nullopt, std::move(text)}; }

}  // namespace

// Decides a call by the route field: invoke, shell, or test when test_channel is set. Any other
// route, an empty or missing one among them, is refused with its name.
CallDecision route_call(const nlohmann::json& body, std::string_view key, const Caller& caller,
                        const AccessRules& access, bool test_channel) {
  // The key is checked before anything else is read, so a call without this run's key gets the
  // same refusal whatever else it says.
  if (!carries_key(body, key)) return refuse(std::string(kNoKeyText));
  std::string route = call_field(body, "route");
  std::string cmd = call_field(body, "cmd");
  nlohmann::json args = call_args(body);

  // The command name is not looked at here; whether it exists is left to the invoke handler.
  if (route == "invoke") {
    // Host commands are outside the access rules, but only the app's own page may call them.
    if (!caller.app_page || caller.label.empty()) return refuse(std::string(kNotAppPageText));
    return {RoutedCall{CallRoute::Invoke, {}, std::move(cmd), std::move(args)}, {}};
  }
  if (route == "shell") {
    std::string group = call_field(body, "group");
    // For group "window", cmd "close" on label "main", the refusal reads: window.close not allowed
    // on window "main": the command is not in the window's grant.
    if (!access.allows(group, cmd, caller.label, caller.app_page))
      return refuse(group + "." + cmd + " not allowed on window \"" + caller.label +
                    "\": the command is not in the window's grant");
    return {RoutedCall{CallRoute::Shell, std::move(group), std::move(cmd), std::move(args)}, {}};
  }
  // With the test channel off, a test call falls through to the unknown-route refusal, as if the
  // route did not exist.
  if (route == "test" && test_channel) return {RoutedCall{CallRoute::Test, {}, std::move(cmd), std::move(args)}, {}};
  return refuse("unknown call route " + route);
}

// Every command here needs an event name, unlisten included, even though unlisten goes by id
// alone. A missing payload is sent as JSON null.
Reply EventListeners::command(const std::string& cmd, const nlohmann::json& args, View view, const Emit& emit) {
  std::string event(find_arg<std::string_view>(args, "event").value_or(""));
  nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
  if (event.empty()) return Reply::error("events." + cmd + ": the event name is missing");
  if (cmd == "listen") {
    // The id is taken by pre-increment, so an id freed by unlisten is not handed out again by this
    // object.
    std::uint64_t id = ++last_id_;
    listeners_[id] = {view, event};
    return Reply::json(id);
  }
  if (cmd == "unlisten") {
    // A missing or unknown id is no error: the reply is still null.
    if (auto id = find_arg<std::uint64_t>(args, "id")) listeners_.erase(*id);
    return Reply::json(nullptr);
  }
  if (cmd == "emit") {
    // An empty target is what receivers reads as every window.
    emit(event, payload, {});
    return Reply::json(nullptr);
  }
  if (cmd == "emit_to") {
    std::string target(find_arg<std::string_view>(args, "target").value_or(""));
    emit(event, payload, target);
    return Reply::json(nullptr);
  }
  return Reply::error("events." + cmd + " is not offered by this window shell");
}

// A listener receives when its event name matches exactly and, if target is not empty, label_of
// gives target for its view.
std::vector<std::pair<std::uint64_t, EventListeners::View>> EventListeners::receivers(
    const std::string& event, const std::string& target, const std::function<std::string(View)>& label_of) const {
  std::vector<std::pair<std::uint64_t, View>> out;
  for (const auto& [id, l] : listeners_) {
    if (l.event != event || (!target.empty() && label_of(l.view) != target)) continue;
    out.emplace_back(id, l.view);
  }
  return out;
}

void EventListeners::forget(View view) {
  // Drops every listener of view, whatever its event.
  std::erase_if(listeners_, [view](const auto& entry) { return entry.second.view == view; });
}

std::string delivery_script(std::string_view key, std::uint64_t id, const std::string& event,
                            const nlohmann::json& payload) {
  // Each argument goes in as JSON text, so strings arrive quoted and escaped. The leading check
  // makes the script do nothing on a page without the bridge object.
  return "window.vantrelHost&&window.vantrelHost._deliver(" + to_json_text(std::string(key)) + "," +
         std::to_string(id) + "," + to_json_text(event) + "," + to_json_text(payload) + ")";
}

std::optional<WindowQuery> window_query_named(std::string_view cmd) {
  static constexpr std::pair<std::string_view, WindowQuery> kQueries[] = {
      {"list", WindowQuery::List},
      {"title", WindowQuery::Title},
      {"scale_factor", WindowQuery::ScaleFactor},
      {"inner_size", WindowQuery::InnerSize},
      {"outer_size", WindowQuery::OuterSize},
      {"inner_position", WindowQuery::InnerPosition},
      {"outer_position", WindowQuery::OuterPosition},
      {"is_fullscreen", WindowQuery::IsFullscreen},
      {"is_minimized", WindowQuery::IsMinimized},
      {"is_maximized", WindowQuery::IsMaximized},
      {"is_focused", WindowQuery::IsFocused},
      {"is_decorated", WindowQuery::IsDecorated},
      {"is_resizable", WindowQuery::IsResizable},
      {"is_maximizable", WindowQuery::IsMaximizable},
      {"is_minimizable", WindowQuery::IsMinimizable},
      {"is_closable", WindowQuery::IsClosable},
      {"is_visible", WindowQuery::IsVisible},
      {"is_enabled", WindowQuery::IsEnabled},
      {"is_always_on_top", WindowQuery::IsAlwaysOnTop},
      {"toggle_maximize", WindowQuery::ToggleMaximize},
  };
  // Case-sensitive, exact match; an unknown name gives nullopt.
  for (const auto& [name, query] : kQueries)
    if (name == cmd) return query;
  return std::nullopt;
}

}  // namespace vantrel
