#pragma once
// The names the two sides of the bridge share: the window (bridge.cpp) and the web-process
// extension. A name changed on one side alone would leave every call unanswered.
namespace vantrel::shell::gtk {

inline constexpr char kCallMessage[] = "vantrel-call";    // a page call, web process to window
inline constexpr char kReplyMessage[] = "vantrel-reply";  // the window's one reply to it

// The kinds of a reply, its first parameter.
inline constexpr char kReplyJson[] = "json";
inline constexpr char kReplyBytes[] = "bytes";
inline constexpr char kReplyError[] = "error";

}  // namespace vantrel::shell::gtk
