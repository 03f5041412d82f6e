#pragma once
// Runs fn on the thread of the default main loop (at once when called there), for both the
// window's process and the web process.
#include <glib.h>

#include <functional>

namespace vantrel::shell::gtk {

inline void invoke_on_main_loop(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vantrel::shell::gtk
