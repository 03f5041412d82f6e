// The window's standard menu (File, Edit, View, Window, Help) and what its items do.
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

// Builds the File, Edit, View, Window and Help menus and returns the bar for the caller to place.
// All shortcuts go into one accelerator group added to window_, so window_ must already exist when
// this runs.
GtkWidget* GtkApp::build_menu_bar() {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  GtkWidget* bar = gtk_menu_bar_new();
  // Each submenu gets the shared accelerator group, so its items' shortcuts are shown beside them
  // and work while the window has focus.
  auto submenu = [&](const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
  };
  // The action is stored on the item as data under "fn", and one shared callback reads it back, so
  // each action must be a capture-free lambda that converts to a plain function pointer.
  auto entry = [&](GtkWidget* menu, const char* label, guint key, GdkModifierType mods, void (*fn)(GtkApp*)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    // A key of 0 adds no accelerator, as for Zoom and About.
    if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    g_object_set_data(G_OBJECT(item), "fn", reinterpret_cast<gpointer>(fn));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                       auto f = reinterpret_cast<void (*)(GtkApp*)>(g_object_get_data(G_OBJECT(i), "fn"));
                       contained("a menu item", [&] { f(static_cast<GtkApp*>(self)); });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  auto separator = [](GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); };
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);

  GtkWidget* file = submenu("_File");
  // gtk_window_close goes through the same close request as the title bar's button, while Quit
  // below destroys the window outright.
  entry(file, "_Close Window", GDK_KEY_w, ctrl, [](GtkApp* a) {
    if (a->window_) gtk_window_close(GTK_WINDOW(a->window_));
  });
  separator(file);
  // The label's temporary string lasts only for this call, which is enough because GTK copies the
  // label.
  entry(file, ("_Quit " + ctx_.package.product_name).c_str(), GDK_KEY_q, ctrl, [](GtkApp* a) {
    if (a->window_) gtk_widget_destroy(a->window_);
  });

  GtkWidget* editm = submenu("_Edit");
  entry(editm, "_Undo", GDK_KEY_z, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_UNDO); });
  // Redo shares Z with Undo and is told apart by Shift.
  entry(editm, "_Redo", GDK_KEY_z, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK),
        [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_REDO); });
  separator(editm);
  entry(editm, "Cu_t", GDK_KEY_x, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_CUT); });
  entry(editm, "_Copy", GDK_KEY_c, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_COPY); });
  entry(editm, "_Paste", GDK_KEY_v, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_PASTE); });
  entry(editm, "Select _All", GDK_KEY_a, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); });

  GtkWidget* viewm = submenu("_View");
  entry(viewm, "Toggle _Full Screen", GDK_KEY_F11, none, [](GtkApp* a) {
    if (!a->window_) return;
    GdkWindow* gw = gtk_widget_get_window(a->window_);
    // Before the window is realized gw is null, so it counts as not full screen and the item goes
    // full screen.
    bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
    full ? gtk_window_unfullscreen(GTK_WINDOW(a->window_)) : gtk_window_fullscreen(GTK_WINDOW(a->window_));
  });

  GtkWidget* windowm = submenu("_Window");
  entry(windowm, "_Minimize", GDK_KEY_m, ctrl, [](GtkApp* a) {
    if (a->window_) gtk_window_iconify(GTK_WINDOW(a->window_));
  });
  entry(windowm, "_Zoom", 0, none, [](GtkApp* a) { a->toggle_maximize(); });

  GtkWidget* help = submenu("_Help");
  entry(help, ("_About " + ctx_.package.product_name).c_str(), 0, none, [](GtkApp* a) {
    gtk_show_about_dialog(a->window_ ? GTK_WINDOW(a->window_) : nullptr, "program-name",
                          a->ctx_.package.product_name.c_str(), "version", a->ctx_.package.version.c_str(), "comments",
                          a->ctx_.package.description.c_str(), nullptr);
  });
  return bar;
}

void GtkApp::edit(const char* command) {
  // With no view yet this does nothing; otherwise the command acts on the page's current selection
  // or focused field.
  if (view_) webkit_web_view_execute_editing_command(view_, command);
}

void GtkApp::toggle_maximize() {
  // Maximize state comes from GTK, so toggling follows changes made through the window manager
  // too.
  if (!window_) return;
  gtk_window_is_maximized(GTK_WINDOW(window_)) ? gtk_window_unmaximize(GTK_WINDOW(window_))
                                               : gtk_window_maximize(GTK_WINDOW(window_));
}

}  // namespace vantrel::shell::gtk
