// The window's reading of a page call without the toolkit: the checks every call passes and
// where it goes, the events group's listeners, and the window queries the shell answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/access.h"
#include "protocol/page_call.h"
#include "protocol/window_call.h"

using namespace vantrel;

namespace {

// Built on first use for the window "main" and shared by every test here.
const AccessRules& rules() {
  static const AccessRules r = *build_access_rules("main");
  return r;
}

// The key every accepted call body must carry. A body holding "k3" instead is refused.
const std::string kKey = "k3y";

// Gives "<routed>" for an accepted call, so a case that expects a refusal fails with a readable
// value.
std::string refusal_text(const CallDecision& d) { return d.call ? "<routed>" : d.refusal; }

}  // namespace

// The cases show this order of checks. The key comes first, even before the route is known. Next
// comes the route name, matched exactly and with case. For invoke, the caller must be the window's
// app page. For shell, the caller's window needs a grant for group.cmd, and a call from another
// page gets that same refusal text. The test route exists only with the test channel.
TEST(RouteCall, RefusesInTheWindowsOrderWithThePagesText) {
  // A Caller holds the window label and whether the call came from that window's own page.
  const Caller main_page{"main", true};
  struct Case {
    const char* name;
    nlohmann::json body;
    Caller caller;
    bool test_channel;
    std::string refusal;
  } cases[] = {
      {"no key", {{"route", "invoke"}, {"cmd", "scan_folder"}}, main_page, false, std::string(kNoKeyText)},
      {"wrong key",
       {{"route", "invoke"}, {"key", "k3"}, {"cmd", "scan_folder"}},
       main_page,
       false,
       std::string(kNoKeyText)},
      // The key is checked before anything else, even an unknown route.
      {"no key, unknown route", {{"route", "nowhere"}}, main_page, true, std::string(kNoKeyText)},
      {"host command from another page",
       {{"route", "invoke"}, {"key", kKey}, {"cmd", "scan_folder"}},
       Caller{"main", false},
       false,
       std::string(kNotAppPageText)},
      {"host command from a view that is not the window's",
       {{"route", "invoke"}, {"key", kKey}, {"cmd", "x"}},
       Caller{"", true},
       false,
       std::string(kNotAppPageText)},
      {"shell command outside the grant",
       {{"route", "shell"}, {"key", kKey}, {"group", "window"}, {"cmd", "create"}},
       main_page,
       false,
       "window.create not allowed on window \"main\": the command is not in the window's grant"},
      {"granted command from another page",
       {{"route", "shell"}, {"key", kKey}, {"group", "dialog"}, {"cmd", "open"}},
       Caller{"main", false},
       false,
       "dialog.open not allowed on window \"main\": the command is not in the window's grant"},
      {"granted command from another window",
       {{"route", "shell"}, {"key", kKey}, {"group", "dialog"}, {"cmd", "open"}},
       Caller{"other", true},
       false,
       "dialog.open not allowed on window \"other\": the command is not in the window's grant"},
      {"no group",
       {{"route", "shell"}, {"key", kKey}, {"cmd", "open"}},
       main_page,
       false,
       ".open not allowed on window \"main\": the command is not in the window's grant"},
      {"test route without the channel",
       {{"route", "test"}, {"key", kKey}, {"cmd", "drop"}},
       main_page,
       false,
       "unknown call route test"},
      {"unknown route", {{"route", "Invoke"}, {"key", kKey}}, main_page, true, "unknown call route Invoke"},
      {"no route", {{"key", kKey}, {"cmd", "scan_folder"}}, main_page, true, "unknown call route "},
  };
  // route_call takes the expected key apart from the body, along with each case's test-channel
  // flag.
  for (const Case& c : cases)
    EXPECT_EQ(refusal_text(route_call(c.body, kKey, c.caller, rules(), c.test_channel)), c.refusal) << c.name;
}

TEST(RouteCall, AcceptedCallsCarryTheirCommandAndArguments) {
  const Caller main_page{"main", true};
  struct Case {
    const char* name;
    nlohmann::json body;
    bool test_channel;
    CallRoute route;
    std::string group, cmd;
    nlohmann::json args;
  } cases[] = {
      // Host commands are outside the access rules: any name reaches the command handler.
      {"host command",
       {{"route", "invoke"}, {"key", kKey}, {"cmd", "scan_folder"}, {"args", {{"path", "/a"}}}},
       false,
       CallRoute::Invoke,
       "",
       "scan_folder",
       {{"path", "/a"}}},
      {"host command without arguments",
       {{"route", "invoke"}, {"key", kKey}, {"cmd", "no_such"}},
       false,
       CallRoute::Invoke,
       "",
       "no_such",
       nlohmann::json::object()},
      {"granted shell command",
       {{"route", "shell"}, {"key", kKey}, {"group", "events"}, {"cmd", "listen"}, {"args", {{"event", "e"}}}},
       false,
       CallRoute::Shell,
       "events",
       "listen",
       {{"event", "e"}}},
      {"test channel",
       {{"route", "test"}, {"key", kKey}, {"cmd", "drop"}, {"args", {{"paths", {"/a"}}}}},
       true,
       CallRoute::Test,
       "",
       "drop",
       {{"paths", {"/a"}}}},
  };
  // A missing "args" becomes an empty object, and invoke and test calls carry an empty group.
  for (const Case& c : cases) {
    CallDecision d = route_call(c.body, kKey, main_page, rules(), c.test_channel);
    ASSERT_TRUE(d.call) << c.name << ": " << d.refusal;
    EXPECT_EQ(d.call->route, c.route) << c.name;
    EXPECT_EQ(d.call->group, c.group) << c.name;
    EXPECT_EQ(d.call->cmd, c.cmd) << c.name;
    EXPECT_EQ(d.call->args, c.args) << c.name;
  }
}

namespace {

// Two web views: the window's ("main") and one that is not.
int main_view, stray_view;
// Only &main_view is labelled "main", and every other view gets the empty label. A target of
// "main" therefore reaches just the listeners registered from it.
std::string label_of(EventListeners::View v) { return v == &main_view ? "main" : ""; }

// One call of the send callback: the event, the payload and the target, where "" means every view.
struct Sent {
  std::string event;
  nlohmann::json payload;
  std::string target;
};

// Runs an events command for a view. What it sends is recorded into sent when given and dropped
// otherwise.
Reply command(EventListeners& l, const std::string& cmd, const nlohmann::json& args, EventListeners::View view,
              std::vector<Sent>* sent = nullptr) {
  return l.command(cmd, args, view, [&](const std::string& e, const nlohmann::json& p, const std::string& t) {
    if (sent) sent->push_back({e, p, t});
  });
}

// Keeps the listener ids in the order receivers returns them.
std::vector<std::uint64_t> ids(const std::vector<std::pair<std::uint64_t, EventListeners::View>>& rs) {
  std::vector<std::uint64_t> out;
  out.reserve(rs.size());
  for (const auto& r : rs) out.push_back(r.first);
  return out;
}

}  // namespace

// Ids count up from 1 within one EventListeners and come back as the reply text. Target "" reaches
// every listener of the event, a label keeps only the views that carry it, and event names match
// exactly.
TEST(EventListeners, ListenUnlistenAndWhereAnEventGoes) {
  EventListeners l;
  Reply a = command(l, "listen", {{"event", "drop"}}, &main_view);
  Reply b = command(l, "listen", {{"event", "drop"}}, &stray_view);
  Reply c = command(l, "listen", {{"event", "other"}}, &main_view);
  EXPECT_EQ(a.text, "1");
  EXPECT_EQ(b.text, "2");
  EXPECT_EQ(c.text, "3");
  EXPECT_EQ(ids(l.receivers("drop", "", label_of)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(ids(l.receivers("drop", "main", label_of)), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(ids(l.receivers("drop", "elsewhere", label_of)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids(l.receivers("Drop", "", label_of)), (std::vector<std::uint64_t>{}));

  // An id that is not a whole number removes nothing; the reply is null either way.
  for (const nlohmann::json& id : {nlohmann::json("1"), nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json()})
    EXPECT_EQ(command(l, "unlisten", {{"event", "drop"}, {"id", id}}, &main_view).text, "null") << id;
  // The string, negative, fractional and null ids removed nothing.
  EXPECT_EQ(ids(l.receivers("drop", "", label_of)), (std::vector<std::uint64_t>{1, 2}));
  // As the page sends it: a whole number read from the call's text.
  EXPECT_EQ(command(l, "unlisten", nlohmann::json::parse(R"({"event":"drop","id":1})"), &main_view).text, "null");
  EXPECT_EQ(ids(l.receivers("drop", "", label_of)), (std::vector<std::uint64_t>{2}));

  // A page that goes away takes its listeners along; ids are never given out again.
  l.forget(&stray_view);
  // forget dropped listener 2, which was stray_view's only one, while listener 3 on main_view
  // stays.
  EXPECT_EQ(ids(l.receivers("drop", "", label_of)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(ids(l.receivers("other", "", label_of)), (std::vector<std::uint64_t>{3}));
  // Although 1 and 2 are gone, the next id is still 4.
  EXPECT_EQ(command(l, "listen", {{"event", "drop"}}, &main_view).text, "4");
}

TEST(EventListeners, EmitHandsTheEventOnAndRefusesWhatItCannotRead) {
  EventListeners l;
  std::vector<Sent> sent;
  // emit sends to every view, with the empty target. emit_to without a payload sends null.
  EXPECT_EQ(command(l, "emit", {{"event", "e"}, {"payload", {{"n", 1}}}}, &main_view, &sent).text, "null");
  EXPECT_EQ(command(l, "emit_to", {{"event", "e"}, {"target", "main"}}, &main_view, &sent).text, "null");
  EXPECT_EQ(command(l, "emit_to", {{"event", "e"}, {"target", 7}}, &main_view, &sent).text, "null");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload, (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(sent[0].target, "");
  EXPECT_EQ(sent[1].payload, nullptr);
  EXPECT_EQ(sent[1].target, "main");
  EXPECT_EQ(sent[2].target, "");  // not text: to everyone

  struct Case {
    const char* cmd;
    nlohmann::json args;
    std::string error;
  } refused[] = {
      {"listen", nlohmann::json::object(), "events.listen: the event name is missing"},
      {"emit", {{"event", ""}}, "events.emit: the event name is missing"},
      {"emit", {{"event", 3}}, "events.emit: the event name is missing"},
      {"unlisten", {{"id", 1}}, "events.unlisten: the event name is missing"},
      {"once", {{"event", "e"}}, "events.once is not offered by this window shell"},
  };
  // Each refusal is an Error reply and sends nothing, as the count of three afterwards shows.
  for (const Case& c : refused) {
    Reply r = command(l, c.cmd, c.args, &main_view, &sent);
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.cmd;
    EXPECT_EQ(r.text, c.error) << c.cmd;
  }
  EXPECT_EQ(sent.size(), 3u);
  // emit registers no listener for its event.
  EXPECT_EQ(ids(l.receivers("e", "", label_of)), (std::vector<std::uint64_t>{}));
}

TEST(EventListeners, TheDeliveryScriptCarriesTheKeyAndValidText) {
  // The script calls the page's _deliver only when window.vantrelHost exists. It passes the key,
  // the id, the event and the payload as JSON text.
  EXPECT_EQ(delivery_script("k3y", 7, "window:drag-drop", {{"paths", {"/a"}}}),
            R"(window.vantrelHost&&window.vantrelHost._deliver("k3y",7,"window:drag-drop",{"paths":["/a"]}))");
  // A name with a byte that is not UTF-8 still makes a script: the byte becomes U+FFFD.
  EXPECT_EQ(delivery_script("k", 1, "e", std::string("a\xff")),
            "window.vantrelHost&&window.vantrelHost._deliver(\"k\",1,\"e\",\"a\xEF\xBF\xBD\")");
}

// Walks the window group's commands. Each one that window_query_named knows must be in the group's
// defaults and allowed for "main" from its own page, and exactly 20 are known.
TEST(WindowQueries, EveryQueryIsGrantedAndOnlyTheirNamesAreKnown) {
  const CommandGroup* window = nullptr;
  for (const auto& g : shell_command_groups())
    if (g.name == "window") window = &g;
  ASSERT_TRUE(window);
  std::size_t answered = 0;
  for (const auto& cmd : window->commands) {
    bool granted = std::find(window->defaults.begin(), window->defaults.end(), cmd) != window->defaults.end();
    if (!window_query_named(cmd)) continue;
    ++answered;
    // The shell answers no window command that the page may not call.
    EXPECT_TRUE(granted) << cmd;
    EXPECT_TRUE(rules().allows("window", cmd, "main", true)) << cmd;
  }
  EXPECT_EQ(answered, 20u);
  EXPECT_EQ(window_query_named("toggle_maximize"), WindowQuery::ToggleMaximize);
  EXPECT_EQ(window_query_named("is_always_on_top"), WindowQuery::IsAlwaysOnTop);
  // Names must match exactly. Other window commands, a different case, a trailing space and the
  // empty name are all unknown.
  for (const char* cmd : {"theme", "current_monitor", "set_title", "create", "Title", "title ", ""})
    EXPECT_FALSE(window_query_named(cmd)) << cmd;
}
