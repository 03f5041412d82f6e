// The application's start and run: the builder, the web context with its schemes and
// extensions, and the main loop that the window's closing ends.
#include <cstdio>
#include <cstdlib>

#include "base/random_key.h"
#include "shell/gtk_app.h"
#include "shell/loopback.h"

namespace vantrel::shell {
namespace gtk {
namespace {

std::string extensions_dir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
  std::string out = std::string(dir) + "/vantrel-extensions";
  g_free(dir);
  g_free(exe);
  return out;
}

// Whether the machine offers a GPU to render with (a DRM render node).
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

// Without a GPU the engine paints through Mesa's software GL, where its GPU painting threads die
// now and then (a general protection fault inside swrast_dri.so while the grid scrolls). Painting
// on the CPU there removes those threads, and is faster and smaller too. The engine's processes
// inherit the setting; a value the person set stays.
void paint_on_cpu_without_gpu() {
  if (!has_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace

void GtkApp::init() {
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx_.package.identifier;
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx_.package.identifier;
  // Private browsing keeps nothing between runs; otherwise the page's storage and thumbnail
  // database persist under the app's own folders.
  WebKitWebsiteDataManager* data =
      ctx_.window.private_browsing
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                            cache_dir.c_str(), nullptr);
  web_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_web_extensions_directory(web_, extensions_dir().c_str());
  // The extension answers the file commands itself, under the same key as every call here.
  webkit_web_context_set_web_extensions_initialization_user_data(web_, g_variant_new("(s)", st_->key.c_str()));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
  // Secure but not "local": local breaks IndexedDB after a restart and every worker.
  auto add_scheme = [&](const char* name, WebKitURISchemeRequestCallback cb, gpointer data, GDestroyNotify free) {
    webkit_web_context_register_uri_scheme(web_, name, cb, data, free);
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  };
  add_scheme(
      "app",
      +[](WebKitURISchemeRequest* r, gpointer self) {
        contained("serving the page", [&] { static_cast<GtkApp*>(self)->serve_asset(r); });
      },
      this, nullptr);
  for (auto& [name, handler] : st_->schemes) {
    auto* h = new SchemeHandler(handler);
    add_scheme(
        name.c_str(),
        +[](WebKitURISchemeRequest* r, gpointer data) {
          contained("a scheme request", [&] { serve_scheme(*static_cast<SchemeHandler*>(data), r); });
        },
        h, +[](gpointer data) { delete static_cast<SchemeHandler*>(data); });
    if (name == "media") media_base_ = start_loopback_mirror(handler);
  }
  watch_downloads(web_, DownloadHost{
                            [this] { return view_; },
                            [this](const nlohmann::json& args, const Responder& respond) {
                              shell_command("dialog", "save", args, view_, respond);
                            },
                            [this](const std::string& text) { show_status(text); },
                        });

#ifdef VANTREL_AUTOMATION
  allow_automation();
#endif
}

void GtkApp::run() {
  if (!automation_) open_window(false);
  for (auto& p : st_->plugins)
    if (p.setup) p.setup();
  g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        if (app->st_->setup) contained("the setup hook", [&] { app->st_->setup(*app); });
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace gtk

// ---- the builder ----------------------------------------------------------------------------
Builder::Builder(std::unique_ptr<State> s) : state_(std::move(s)) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder Builder::make_default() {
  auto s = std::make_unique<State>();
  auto key = random_key(24);
  if (!key) throw ShellError(std::string("the system's random source failed: ") + g_strerror(errno));
  s->key = *key;
  return Builder(std::move(s));
}

Builder& Builder::plugin(Plugin p) {
  state_->plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::register_asynchronous_uri_scheme(std::string scheme, SchemeHandler handler) {
  state_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  state_->commands = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}

std::unique_ptr<App> Builder::build(AppContext context) {
  gtk::paint_on_cpu_without_gpu();  // first: the environment is changed before other threads start
  if (!gtk_init_check(nullptr, nullptr)) throw ShellError("failed to initialise the window system: no display");
  // The page is dark: the window's own parts (menus, the page's drop-down lists, dialogs) follow
  // it rather than the desktop's light default.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(state_));
  app->init();
  return app;
}

}  // namespace vantrel::shell
