/*
 * Gives an empty base URL, so no loopback media listener starts.
 */
#include "shell/gtk/loopback.h"

namespace vantrel::shell::gtk {

std::string start_loopback_mirror(SchemeHandler) { return ""; }

}  // namespace vantrel::shell::gtk
