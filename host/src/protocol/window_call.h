#pragma once
// A page call to the window, read without the toolkit: its key and route, the access rules for
// the shell's own commands, the events group's listeners, and the window queries the shell answers.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/access.h"
#include "base/reply.h"

namespace vantrel {

// Where a call that passed its checks goes.
enum class CallRoute {
  Invoke,  // a host command
  Shell,   // one of the shell's own commands (plugins, application, events, window)
  Test,    // the automation build's test channel
};

struct RoutedCall {
  CallRoute route;
  std::string group;  // Shell only
  std::string cmd;
  nlohmann::json args;
};

// Who makes the call, as the window sees it.
struct Caller {
  std::string label;  // the calling window's label; empty when the call is not from its view
  bool app_page;      // whether the calling page is the app's own
};

// The checks every call to the window passes, in order: this run's key; then by route, the app's
// own page for host commands, or the access rules for the shell's commands. A refusal is the
// text the page's promise is rejected with. The test route exists only when test_channel is on.
struct CallDecision {
  std::optional<RoutedCall> call;
  std::string refusal;  // when there is no call
};
CallDecision route_call(const nlohmann::json& body, std::string_view key, const Caller& caller,
                        const AccessRules& access, bool test_channel);

// The page's event listeners, each in one web view. The view is the toolkit's, only compared.
class EventListeners {
 public:
  using View = void*;
  // Sends event with its payload to the listeners of target's window, or to all when target is empty.
  using Emit = std::function<void(const std::string& event, const nlohmann::json& payload, const std::string& target)>;

  // The events group's commands (listen, unlisten, emit, emit_to) from a page in view.
  Reply command(const std::string& cmd, const nlohmann::json& args, View view, const Emit& emit);

  // The listeners, by id, that an event goes to: every listener of the event, or only those
  // whose view label_of names target.
  std::vector<std::pair<std::uint64_t, View>> receivers(const std::string& event, const std::string& target,
                                                        const std::function<std::string(View)>& label_of) const;

  // A view's page went away: its listeners with it.
  void forget(View view);

 private:
  struct Listener {
    View view;
    std::string event;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t last_id_ = 0;
};

// The script that hands one event to a listener in the page, under this run's key.
std::string delivery_script(std::string_view key, std::uint64_t id, const std::string& event,
                            const nlohmann::json& payload);

// The window group's commands that this shell answers: read-only queries, and one action.
enum class WindowQuery {
  List,
  Title,
  ScaleFactor,
  InnerSize,
  OuterSize,
  InnerPosition,
  OuterPosition,
  IsFullscreen,
  IsMinimized,
  IsMaximized,
  IsFocused,
  IsDecorated,
  IsResizable,
  IsMaximizable,
  IsMinimizable,
  IsClosable,
  IsVisible,
  IsEnabled,
  IsAlwaysOnTop,
  ToggleMaximize,
};
std::optional<WindowQuery> window_query_named(std::string_view cmd);

}  // namespace vantrel
