#pragma once
// A page call as both sides of the bridge read it: the window, and the page's own process,
// which answers the file commands itself. One reading, so the two never disagree on a refusal.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

// Host commands may be called only by pages under this address.
inline constexpr std::string_view kAppOrigin = "app://localhost/";

inline constexpr std::string_view kUnreadableCallText = "the call could not be read";
inline constexpr std::string_view kNoKeyText = "call refused: it did not carry this window's bridge key";
inline constexpr std::string_view kNotAppPageText = "call refused: host commands are only for the app's own page";

// The call's body: a JSON object {route, key, cmd, args, ...}, or nothing when the text is not one.
std::optional<nlohmann::json> parse_call_body(std::string_view text);

// Whether the body carries exactly this run's key.
bool carries_key(const nlohmann::json& body, std::string_view key);

// A text field of the body; empty when missing or not text.
std::string call_field(const nlohmann::json& body, const char* name);

// The call's arguments; an empty object when it names none.
nlohmann::json call_args(const nlohmann::json& body);

// Whether a page at uri is the app's own page.
bool is_app_page(const char* uri);

// Host commands that only read or write files: the page's own process runs them without a trip
// through the window.
bool is_file_command(std::string_view cmd);

// Whether a file command finishes at once, so that it is run where the page waits rather than
// handed to a worker and back: path_exists, and export_file when it copies a small file (its
// link, which takes one call of the system's, is tried at once before this is asked). A long
// copy goes to a worker and never holds up the page. Only a guess about time; the command itself
// decides what it does.
bool finishes_at_once(std::string_view cmd, const nlohmann::json& args);

}  // namespace vantrel
