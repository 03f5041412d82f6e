#pragma once
// The loopback media listener, for the web view's video player.
#include <string>

#include "base/http.h"

namespace vantrel::shell::gtk {

// Serves a scheme's handler over HTTP on 127.0.0.1 as well, for the web view's video player,
// which cannot read custom schemes. Gives the base URL ("http://127.0.0.1:PORT/KEY/") under
// which a percent-encoded path is served, or "" when no listener could be started.
std::string start_loopback_mirror(SchemeHandler handler);

}  // namespace vantrel::shell::gtk
