// The GTK shell's shared glue: main-thread hand-offs, contained failures.
#include "shell/shell_gtk.h"

#include <cstdio>

#include "shell/main_loop.h"

namespace vantrel::shell::gtk {

// Wrapping fn in contained means an exception it throws is reported as "a main-thread job" and
// ends only that job.
void on_main_thread(std::function<void()> fn) {
  invoke_on_main_loop([fn = std::move(fn)] { contained("a main-thread job", fn); });
}

void unref_on_main_thread(gpointer object) {
  // A null context queues on the global default main context, and returning G_SOURCE_REMOVE makes
  // the unref run a single time.
  g_main_context_invoke(
      nullptr,
      +[](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object);
}

void report_contained(const char* where, const char* what) noexcept {
  std::fprintf(stderr, "vantrel: %s failed%s%s; the app goes on\n", where, what && *what ? ": " : "", what ? what : "");
}

}  // namespace vantrel::shell::gtk
