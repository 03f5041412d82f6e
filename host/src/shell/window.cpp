// The window: its web view and page scripts, the start page and its reloads after a crash,
// the status line, and the navigation policy that keeps the window on the app's own content.
#include <cstdio>

#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

bool is_own_blob(const char* uri) { return uri && g_str_has_prefix(uri, "blob:app://localhost/"); }

void GtkApp::open_window(bool controlled) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto add_script = [&](std::string_view source) {
    std::string s(source);
    replace_all(s, "'@KEY@'", to_json_text(st_->key));
    replace_all(s, "'@MEDIA_BASE@'", to_json_text(media_base_));
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  };
  if (ctx_.global_script_interface)
    for (auto script : ctx_.page_scripts) add_script(script);
  for (auto& p : st_->plugins)
    if (!p.page_script.empty()) add_script(p.page_script);
#ifdef VANTREL_AUTOMATION
  add_script(test_channel_script());
#endif

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm,
                                       "is-controlled-by-automation", controlled, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, ctx_.window.scripts);
#ifdef VANTREL_AUTOMATION
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  const Rgba& bg = ctx_.window.background;
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, ctx_.window.title.c_str());
  gtk_window_set_default_size(w, ctx_.window.width, ctx_.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx_.window.min_width;
  hints.min_height = ctx_.window.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, ctx_.window.resizable);
  gtk_window_set_deletable(w, ctx_.window.closable);
  gtk_window_set_decorated(w, ctx_.window.decorations);
  gtk_window_set_accept_focus(w, ctx_.window.focusable);
  gtk_window_set_keep_above(w, ctx_.window.always_on_top);
  gtk_window_set_keep_below(w, ctx_.window.always_on_bottom);
  if (ctx_.window.all_workspaces) gtk_window_stick(w);
  if (ctx_.window.maximized) gtk_window_maximize(w);
  if (ctx_.window.fullscreen) gtk_window_fullscreen(w);
  set_window_background(bg);
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
  gtk_window_set_icon(w, icon);
  g_object_unref(icon);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_menu_bar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // The page's window.close(), and WebDriver's closing of the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     if (app->window_) gtk_widget_destroy(app->window_);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // one window only
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                     contained("a page load", [&] { static_cast<GtkApp*>(self)->load_changed(v, e); });
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     contained("reloading the page", [&] { static_cast<GtkApp*>(self)->reload_after(reason); });
                   }),
                   this);
  if (ctx_.window.drag_drop) connect_drops();
  g_signal_connect(view_, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* m, gpointer self) -> gboolean {
                     return static_cast<GtkApp*>(self)->on_user_message(v, m);
                   }),
                   this);

  load_start_page();
  if (ctx_.window.visible) {
    gtk_widget_show_all(window_);
    if (ctx_.window.focus) gtk_window_present(w);
  } else {
    gtk_widget_show_all(box);  // ready for when the window is shown
  }
}

std::string GtkApp::start_url() const { return std::string(kAppOrigin) + ctx_.window.url; }

void GtkApp::load_start_page() { webkit_web_view_load_uri(view_, start_url().c_str()); }

void GtkApp::load_changed(WebKitWebView* v, WebKitLoadEvent e) {
  if (e == WEBKIT_LOAD_COMMITTED) forget_listeners(v);
  if (e == WEBKIT_LOAD_FINISHED && !notice_.empty()) {
    show_status(notice_);
    notice_.clear();
  }
}

// The page's status line; nothing when another page is shown.
void GtkApp::show_status(const std::string& text) {
  if (!view_) return;
  std::string js = "typeof status === 'function' && status(" + to_json_text(text) + ")";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The page's web process ended (it crashed, or the system took back its memory): without this
// the window would show its last picture forever. The plan is saved as it changes and comes
// back when the folder is opened again.
void GtkApp::reload_after(WebKitWebProcessTerminationReason reason) {
  if (!view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  gint64 now = g_get_monotonic_time();
  std::erase_if(terminations_, [now](gint64 t) { return now - t > kTerminationWindow; });
  terminations_.push_back(now);
  if (terminations_.size() > kMaxReloads) {
    // A page that cannot stay up is not reloaded in a loop.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_CLOSE, "%s", kPageKeepsStoppingText);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
    return;
  }
  notice_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kPageOutOfMemoryText : kPageStoppedText;
  load_start_page();
}

void GtkApp::set_window_background(const Rgba& bg) {
  char css[128];
  // Only the window itself: its menu bar shows this colour through, with the dark theme's labels.
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", bg.r, bg.g, bg.b, bg.a / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

gboolean GtkApp::decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  enum class Choice { Ignore, Default, Download };  // a failure gives the first: refused, never let through
  Choice choice = contained("a navigation", [&] {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the view cannot show would become a download: refused. The page's own blobs are
      // made downloads before they get here.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      return webkit_response_policy_decision_is_mime_type_supported(response) ? Choice::Default : Choice::Ignore;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return Choice::Ignore;  // no new windows
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page's own blob (the plan as a spreadsheet) is saved, never shown in place of the page.
    const char* page = webkit_web_view_get_uri(v);
    if (is_own_blob(uri) && is_app_page(page)) return Choice::Download;
    // The window shows the app's own content only; a dropped file must never replace it.
    return is_app_page(uri) || g_str_has_prefix(uri, "about:") ? Choice::Default : Choice::Ignore;
  });
  if (choice == Choice::Default) return FALSE;
  if (choice == Choice::Download)
    webkit_policy_decision_download(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace vantrel::shell::gtk
