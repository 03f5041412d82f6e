// Files dropped on the window from another program, reported to the page as window events.
#include "base/path_text.h"
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

// Each URI becomes a local path; a URI that g_filename_from_uri rejects is skipped, so a drop of
// only such URIs reports an empty list.
nlohmann::json dropped_paths(const std::vector<std::string>& uris) {
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& uri : uris)
    if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.push_back(path_to_text(file));
      g_free(file);
    }
  return paths;
}

void GtkApp::connect_drops() {
  // Connected before WebKit's own handlers, which would otherwise take the drop and navigate.
  g_signal_connect(
      view_, "drag-motion",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext* dc, gint x, gint y, guint time, gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        if (!is_file_drag(dc)) return FALSE;
        // dragging_ makes drag-enter fire once per drag, not on every motion; its paths list is
        // empty because the URIs are only fetched at the drop.
        if (!app->dragging_) {
          app->dragging_ = true;
          contained("a drag", [&] {
            app->emit_window_event("window:drag-enter",
                                   {{"paths", nlohmann::json::array()}, {"position", {{"x", x}, {"y", y}}}});
          });
        }
        // Accepting as a copy and returning TRUE claims the motion, so the view's own handler does
        // not show its drop feedback.
        gdk_drag_status(dc, GDK_ACTION_COPY, time);
        return TRUE;
      }),
      this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, guint, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     if (!is_file_drag(dc)) return;
                     // Stopping the emission keeps the view's own leave handling from running for
                     // a file drag.
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     if (app->dragging_) {
                       app->dragging_ = false;
                       contained("a drag", [&] { app->emit_window_event("window:drag-leave", nullptr); });
                     }
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time, gpointer) -> gboolean {
                     if (!is_file_drag(dc)) return FALSE;
                     // Only asks for the URI list; the drop is reported once it arrives in
                     // drag-data-received.
                     gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      view_, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, gint x, gint y, GtkSelectionData* data, guint, guint time,
                     gpointer self) {
        if (!is_file_drag(dc)) return;
        g_signal_stop_emission_by_name(w, "drag-data-received");
        auto* app = static_cast<GtkApp*>(self);
        // Cleared here as well, so the next file drag reports drag-enter again.
        app->dragging_ = false;
        gchar** uris = gtk_selection_data_get_uris(data);
        // Reports success to the source without asking it to delete the files, since the drop is a
        // copy.
        gtk_drag_finish(dc, TRUE, FALSE, time);
        contained("a drop", [&] {
          // With no URI list in the data, the page still gets a drop, with an empty paths list.
          app->drop_uris(uris ? std::vector<std::string>(uris, uris + g_strv_length(uris)) : std::vector<std::string>(),
                         x, y);
        });
        g_strfreev(uris);
      }),
      this);
}

void GtkApp::drop_uris(const std::vector<std::string>& uris, int x, int y) {
  emit_window_event("window:drag-drop", {{"paths", dropped_paths(uris)}, {"position", {{"x", x}, {"y", y}}}});
}

// Files from another program; drags that start inside the page stay the page's own.
bool GtkApp::is_file_drag(GdkDragContext* dc) {
  // A source widget means the drag began in this process, so it is left to the page.
  if (gtk_drag_get_source_widget(dc)) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(dc); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

}  // namespace vantrel::shell::gtk
