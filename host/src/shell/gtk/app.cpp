// The window shell on GTK 3 + WebKitGTK 4.1: one window with one web view, the page served
// from the embedded assets, page calls carried by the web-process extension, and the schemes.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/sys.h"
#include "shell/gtk/loopback.h"
#include "shell/gtk/main_loop.h"
#include "shell/page_call.h"
#include "shell/random_key.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/path_text.h"
#include "shell/random_key.h"

namespace vantrel::shell {

// Builds and runs a one-window desktop shell on GTK and WebKitGTK: a Builder gathers a per-run
// key, plugins, extra URI schemes, a host command handler and a setup hook, and build()
// initialises GTK and hands that state to a GtkApp. GtkApp::init prepares the web context, serving
// the embedded assets under the app scheme and each registered scheme through its handler, and
// run() opens the window and enters the GTK main loop until the window is destroyed. Page calls
// arrive as "vantrel-call" user messages, are checked for the key, then routed to host commands,
// plugin operations, events, application facts or window queries. Each call and scheme request is
// answered once, with the answer built on the main thread; byte replies over 256 KiB go in a
// memory file instead of inside the message. Event listeners are kept per view and dropped when
// that view commits a new page.
struct Builder::State {
  std::string key;  // per-run; every page call must present it
  std::vector<Plugin> plugins;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  CommandHandler commands;
  SetupHook setup;
};

namespace gtk {

// Queues fn on the main loop wrapped in contained, so an exception thrown by the job is reported
// under "a main-thread job" rather than escaping into the loop.
void on_main_thread(std::function<void()> fn) {
  invoke_on_main_loop([fn = std::move(fn)] { contained("a main-thread job", fn); });
}

void unref_on_main_thread(gpointer object) {
  // With a null context this targets the default main context: the unref runs at once when the
  // caller already owns that context, and is queued otherwise. PendingRequest and PendingMessage
  // rely on this because their last holder may be a worker thread.
  g_main_context_invoke(
      nullptr,
      +[](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object);
}

void report_contained(const char* where, const char* what) noexcept {
  // For where "a drop" and what "bad path" this prints "vantrel: a drop failed: bad path; the app
  // goes on"; a null or empty what leaves out the colon and the text.
  std::fprintf(stderr, "vantrel: %s failed%s%s; the app goes on\n", where, what && *what ? ": " : "", what ? what : "");
}

// Only URIs that g_filename_from_uri can turn into a local file name are kept; any other URI, such
// as an http one, is skipped silently, so the array can be shorter than the input or empty.
nlohmann::json dropped_paths(const std::vector<std::string>& uris) {
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& uri : uris)
    if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.push_back(path_to_text(file));
      g_free(file);
    }
  return paths;
}

// A null URI gives false; the prefix check ties a blob to this app's own origin, so blobs from any
// other origin never match.
bool is_own_blob(const char* uri) { return uri && g_str_has_prefix(uri, "blob:app://localhost/"); }

std::string to_json_text(const nlohmann::json& value) {
  // Compact output (indent -1); invalid UTF-8 in strings is replaced rather than making dump
  // throw. The result is also a valid JavaScript literal, which is why it is spliced directly into
  // the scripts built below.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement that itself contains from is
  // not rescanned; replacing "'@KEY@'" with "\"k\"" moves on past the four inserted characters.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// One scheme request kept until its single answer; answering is safe from any thread. The last
// holder may be a media thread, so the request is let go on the main thread.
struct PendingRequest {
  // Holds its own reference, taken in the constructor and given back only on the main thread by
  // the destructor.
  WebKitURISchemeRequest* request;
  // Set by the first answer; exchange(true) lets exactly one caller through, so a second answer
  // from the handler is dropped.
  std::atomic<bool> answered{false};
  explicit PendingRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() { unref_on_main_thread(request); }
};

void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            const HeaderList& headers, std::vector<std::uint8_t> body) {
  // The body moves onto the heap so the GBytes can point at its storage without a copy; the free
  // function deletes the vector when the last reference to the bytes goes.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  if (!content_type.empty()) {
    // Replace rather than append, so a Content-Type already in headers does not end up twice; the
    // response's own content type is set to the same value.
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These release only this function's references, taken by the constructors above; the finished
  // request keeps whatever it still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

const char* reason_phrase(int status) {
  // libsoup returns no phrase for codes it does not know; those get the word "Status" so the
  // response always carries some reason text.
  const char* r = soup_status_get_phrase(static_cast<guint>(status));
  return r ? r : "Status";
}

// Raw bytes travel to the web process in a sealed memory file, never through the IPC pipe.
Result<int> bytes_to_memfd(const Bytes& bytes) {
  // MFD_CLOEXEC keeps the descriptor from leaking into child processes; the Fd wrapper closes it
  // on every early return, and release() hands the open descriptor to the caller only after every
  // byte is written.
  Fd fd(memfd_create("vantrel-reply", MFD_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text());
  if (Result<void> written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return written.failure();
  return fd.release();
}

// Like PendingRequest: the last holder may be a pool thread.
struct PendingMessage {
  // Same ownership as PendingRequest: a reference taken on construction and returned on the main
  // thread.
  WebKitUserMessage* message;
  std::atomic<bool> answered{false};
  explicit PendingMessage(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~PendingMessage() { unref_on_main_thread(message); }
};

// Replies up to this size ride inside the message itself; larger ones in a memory file.
constexpr std::size_t kInlineBytes = 256 * 1024;

void send_reply(const std::shared_ptr<PendingMessage>& pending, Reply reply) {
  // The memory file is filled on the calling thread (a pool thread for reads).
  int fd = -1;
  // Taken before the bytes are moved out, so the message still reports how many bytes the memory
  // file holds.
  std::uint64_t size = reply.bytes.size();
  if (reply.kind == Reply::Kind::Bytes && size > kInlineBytes) {
    Result<int> filled = bytes_to_memfd(reply.bytes);
    // If the memory file cannot be made, the call is answered with that error text instead of the
    // bytes.
    if (filled) fd = *filled;
    else reply = Reply::error(filled.error());
    // Cleared in both branches so the large payload is neither captured into the main-thread job
    // nor copied into the message.
    reply.bytes = {};
  }
  // The GVariant and the user message are built and sent on the main thread; the lambda is mutable
  // because it owns the moved reply.
  on_main_thread([pending, fd, size, reply = std::move(reply)]() mutable {
    // The kind string lets the receiver tell the three reply kinds apart; the text goes through
    // lossy_utf8 because GVariant strings must be valid UTF-8.
    const char* kind = reply.kind == Reply::Kind::Json ? "json" : reply.kind == Reply::Kind::Bytes ? "bytes" : "error";
    std::string text = lossy_utf8(reply.text);
    GVariant* inline_bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, reply.bytes.data(), reply.bytes.size(), 1);
    // Message layout: kind, text, the byte count as a 64-bit number, and the inline bytes, which
    // are empty whenever a descriptor carries them.
    GVariant* params = g_variant_new("(sst@ay)", kind, text.c_str(), static_cast<guint64>(size), inline_bytes);
    WebKitUserMessage* answer;
    if (fd >= 0) {
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes fd
      answer = webkit_user_message_new_with_fd_list("vantrel-reply", params, fds);
      g_object_unref(fds);
    } else {
      answer = webkit_user_message_new("vantrel-reply", params);
    }
    webkit_user_message_send_reply(pending->message, answer);
  });
}

// A responder for a page call that came as a user message from the web process. It never throws:
// a reply that cannot be sent is answered with a short failure instead, if even that can be sent.
Responder call_responder(WebKitUserMessage* message) {
  // Shared by every copy of the returned responder, so all of them see the same answered flag.
  auto pending = std::make_shared<PendingMessage>(message);
  return [pending](Reply reply) {
    // Only the first reply is sent; any later one returns here without doing anything.
    if (pending->answered.exchange(true)) return;
    std::string failed;
    contained("sending a reply", [&] {
      // The inner try keeps the exception's text so the retry below can pass it on to the page.
      try {
        send_reply(pending, std::move(reply));
      } catch (const std::exception& e) {
        failed = std::string("the reply could not be sent: ") + e.what();
      }
    });
    // The retry calls send_reply directly and so is not stopped by the answered flag already set
    // above; if it also fails, contained reports it and the call goes unanswered.
    if (!failed.empty()) contained("sending a reply", [&] { send_reply(pending, Reply::error(failed)); });
  };
}

std::string extensions_dir() {
  // Resolves the running executable's real path; if that fails the directory becomes
  // "./vantrel-extensions", relative to the working directory. Example: /opt/app/bin/vantrel gives
  // /opt/app/bin/vantrel-extensions.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  gchar* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
  std::string out = std::string(dir) + "/vantrel-extensions";
  g_free(dir);
  g_free(exe);
  return out;
}

std::string content_type_for(const std::string& path) {
  // Only the text after the last dot counts and the match is case-sensitive, so "/index.html" is
  // HTML while "/INDEX.HTML" or a name with no dot is served as application/octet-stream.
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "md") return "text/markdown; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Whether the machine offers a GPU to render with (a DRM render node).
bool has_render_node() {
  // A missing /dev/dri counts as no render node.
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  // Any entry named renderD-something is enough; the loop still reads to the end before the
  // directory is closed.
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
  // FALSE as the overwrite flag is what keeps a value already in the environment; with a render
  // node nothing is set.
  if (!has_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

class GtkApp final : public App {
 public:
  // The context and the builder's state are both owned from here on; init() must run before run().
  GtkApp(AppContext ctx, std::unique_ptr<Builder::State> st) : ctx_(std::move(ctx)), st_(std::move(st)) {}

  void init() {
    // Site data and cache go in per-app directories named by the package identifier inside the
    // user's data and cache directories, so separate apps keep separate storage.
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx_.package.identifier;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx_.package.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The extensions directory and the initialization data are set on the context before any view
    // exists, so the web process is started with both.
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
    add_scheme("app",
               +[](WebKitURISchemeRequest* r, gpointer self) {
                 contained("serving the page", [&] { static_cast<GtkApp*>(self)->serve_asset(r); });
               },
               this, nullptr);
    for (auto& [name, handler] : st_->schemes) {
      // Each handler is copied to the heap for the web context to hold; the destroy notify below
      // frees the copy when the scheme is dropped.
      auto* h = new SchemeHandler(handler);
      add_scheme(name.c_str(),
                 +[](WebKitURISchemeRequest* r, gpointer data) {
                   contained("a scheme request", [&] { serve_scheme(*static_cast<SchemeHandler*>(data), r); });
                 },
                 h, +[](gpointer data) { delete static_cast<SchemeHandler*>(data); });
      // The media scheme is also mirrored on a loopback server; its base is injected into page
      // scripts by open_window, which is why this runs in init before any window is opened.
      if (name == "media") media_base_ = start_loopback_mirror(handler);
    }
    watch_downloads(web_, DownloadHost{
                              [this] { return view_; },
                              [this](const nlohmann::json& args, Responder respond) {
                                // Saving is routed through shell_command, so it works only if some
                                // plugin named "dialog" offers "save"; otherwise the responder
                                // gets the "not offered" error.
                                shell_command("dialog", "save", args, view_, respond);
                              },
                              [this](const std::string& text) { show_status(text); },
                          });

#ifdef VANTREL_AUTOMATION
    // Only when WebKitWebDriver started us: then the window's view is the automation-controlled one.
    automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    // In this mode run() opens no window itself; the first automation session asks for it through
    // create-web-view.
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_, TRUE);
      g_signal_connect(web_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "vantrel");
                         webkit_application_info_set_version(info, 0, 3, 4);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                            auto* a = static_cast<GtkApp*>(app);
                                            contained("opening the window", [&] {
                                              // The view is created once as an
                                              // automation-controlled one; later requests get the
                                              // same view, and null if opening it failed.
                                              if (!a->view_) a->open_window(true);
                                            });
                                            return a->view_;
                                          }),
                                          self);
                       }),
                       this);
    }
#endif
  }

  [[noreturn]] void run() override {
    // Plugin setups run in the order the plugins were added, after the window exists but before
    // the main loop starts.
    if (!automation_) open_window(false);
    for (auto& p : st_->plugins)
      if (p.setup) p.setup();
    // The app's setup hook is deferred to an idle callback, so it runs once the main loop is
    // running and the window has been shown.
    g_idle_add(+[](gpointer self) -> gboolean {
      auto* app = static_cast<GtkApp*>(self);
      if (app->st_->setup) contained("the setup hook", [&] { app->st_->setup(*app); });
      return G_SOURCE_REMOVE;
    }, this);
    // gtk_main returns only after gtk_main_quit, which the window's destroy handler calls; all C
    // streams are then flushed before the process exits with status 0.
    gtk_main();
    std::fflush(nullptr);
    std::exit(0);
  }

 private:
  // ---- the window ---------------------------------------------------------------------------
  void open_window(bool controlled) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto add_script = [&](std::string_view source) {
      std::string s(source);
      // The placeholder is replaced together with its quotes by a JSON string literal, so '@KEY@'
      // becomes "abc" in the script for a key abc.
      replace_all(s, "'@KEY@'", to_json_text(st_->key));
      replace_all(s, "'@MEDIA_BASE@'", to_json_text(media_base_));
      WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
    };
    // Script order matters: page scripts first, then each plugin's in builder order, then the test
    // channel, which bails out unless window.vantrelHost already exists.
    if (ctx_.global_script_interface)
      for (auto script : ctx_.page_scripts) add_script(script);
    for (auto& p : st_->plugins)
      if (!p.page_script.empty()) add_script(p.page_script);
#ifdef VANTREL_AUTOMATION
    add_script(test_channel_script());
#endif

    // All scripts must be on the content manager before the view is created, since they are
    // injected at document start of every top-frame load.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm,
                                         "is-controlled-by-automation", controlled, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, ctx_.window.scripts);
#ifdef VANTREL_AUTOMATION
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    const Rgba& bg = ctx_.window.background;
    // The configured channels are 0 to 255 and GDK wants 0 to 1; for example r = 51 becomes 0.2.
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
    // Must come after window_ is set, since it styles that widget.
    set_window_background(bg);
    // The icon pixels are read from ctx_.icon_rgba in place: 32 by 32 RGBA with 128 bytes per row,
    // so the buffer must hold at least 4096 bytes and stay alive while the icon is in use.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // build_menu_bar adds its accelerator group to window_, so the window has to exist before this
    // line.
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    // Clearing both pointers here is what makes every later window_ or view_ check see that the
    // window is gone; quitting the main loop then lets run() exit the process.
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
    // Returning null refuses every request for a new view, such as window.open.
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
    connect_drops();
    g_signal_connect(view_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* m, gpointer self) -> gboolean {
                       // Returns TRUE only for "vantrel-call" messages, leaving any other message
                       // to other handlers.
                       return static_cast<GtkApp*>(self)->on_user_message(v, m);
                     }),
                     this);

    // Loaded only after every signal above is connected, so the first page's load events and calls
    // are all seen.
    load_start_page();
    gtk_widget_show_all(window_);
    if (ctx_.window.focus) gtk_window_present(w);
  }

  std::string start_url() const { return std::string(kAppOrigin) + ctx_.window.url; }

  void load_start_page() { webkit_web_view_load_uri(view_, start_url().c_str()); }

  void load_changed(WebKitWebView* v, WebKitLoadEvent e) {
    // A committed load means a new document whose listener ids are unknown to it, so this view's
    // listeners are dropped; a pending notice is shown once the new page has finished loading,
    // then cleared.
    if (e == WEBKIT_LOAD_COMMITTED) forget_listeners(v);
    if (e == WEBKIT_LOAD_FINISHED && !notice_.empty()) {
      show_status(notice_);
      notice_.clear();
    }
  }

  // The page's status line; nothing when another page is shown.
  void show_status(const std::string& text) {
    if (!view_) return;
    // The typeof guard makes this do nothing on a page without a global status function, and the
    // text arrives as a JSON-encoded string literal.
    std::string js = "typeof status === 'function' && status(" + to_json_text(text) + ")";
    webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The page's web process ended (it crashed, or the system took back its memory): without this
  // the window would show its last picture forever. The plan is saved as it changes and comes
  // back when the folder is opened again.
  void reload_after(WebKitWebProcessTerminationReason reason) {
    // A process ended on purpose through the API is not treated as a crash and gets no reload.
    if (!view_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    gint64 now = g_get_monotonic_time();
    // Keeps only terminations from the last 60 seconds; for example, a fourth crash within one
    // minute makes the count 4, above kMaxReloads, and shows the dialog instead of reloading.
    std::erase_if(terminations_, [now](gint64 t) { return now - t > kTerminationWindow; });
    terminations_.push_back(now);
    if (terminations_.size() > kMaxReloads) {
      // A page that cannot stay up is not reloaded in a loop.
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                              GTK_BUTTONS_CLOSE, "%s", kPageKeepsStoppingText);
      // The dialog destroys itself on any response; no reload is started and the notice is left
      // unchanged.
      g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(box);
      return;
    }
    // The matching notice is stored now and shown by load_changed once the reloaded page has
    // finished loading.
    notice_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kPageOutOfMemoryText : kPageStoppedText;
    load_start_page();
  }

  void set_window_background(const Rgba& bg) {
    char css[128];
    // Only the window itself: its menu bar shows this colour through, with the dark theme's labels.
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", bg.r, bg.g, bg.b, bg.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // The provider is added to this widget's style context only, not to the whole screen.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  static gboolean decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    enum class Choice { Ignore, Default, Download };  // a failure gives the first: refused, never let through
    // Everything allowed returns Default, which hands the decision to WebKit with FALSE; Download
    // and Ignore act on the decision here and return TRUE so WebKit does nothing further.
    Choice choice = contained("a navigation", [&] {
      if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // What the view cannot show would become a download: refused. The page's own blobs are
        // made downloads before they get here.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        return webkit_response_policy_decision_is_mime_type_supported(response) ? Choice::Default : Choice::Ignore;
      }
      // Any other decision type, such as a new-window action, is ignored.
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return Choice::Ignore;  // no new windows
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The page's own blob (the plan as a spreadsheet) is saved, never shown in place of the page.
      const char* page = webkit_web_view_get_uri(v);
      // Both checks are needed: the blob must be from this app's origin and the page starting the
      // navigation must be the app's own page.
      if (is_own_blob(uri) && is_app_page(page)) return Choice::Download;
      // The window shows the app's own content only; a dropped file must never replace it.
      return is_app_page(uri) || g_str_has_prefix(uri, "about:") ? Choice::Default : Choice::Ignore;
    });
    if (choice == Choice::Default) return FALSE;
    if (choice == Choice::Download) webkit_policy_decision_download(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- the standard menu --------------------------------------------------------------------
  GtkWidget* build_menu_bar() {
    GtkAccelGroup* accel = gtk_accel_group_new();
    // One accelerator group serves every item, and it belongs to the window, so shortcuts work
    // while the window has focus.
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
    GtkWidget* bar = gtk_menu_bar_new();
    auto submenu = [&](const char* label) {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
      return menu;
    };
    auto entry = [&](GtkWidget* menu, const char* label, guint key, GdkModifierType mods, void (*fn)(GtkApp*)) {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
      // A key of zero means the item has no shortcut.
      if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      // The action travels as a function pointer stored on the item, because the activate handler
      // is a captureless lambda whose only user data is this.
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
    // Closing goes through gtk_window_close, as if the close button were pressed, while Quit
    // destroys the window outright; both end in the destroy handler that quits the main loop.
    entry(file, "_Close Window", GDK_KEY_w, ctrl, [](GtkApp* a) { if (a->window_) gtk_window_close(GTK_WINDOW(a->window_)); });
    separator(file);
    entry(file, "_Quit Vantrel", GDK_KEY_q, ctrl, [](GtkApp* a) { if (a->window_) gtk_widget_destroy(a->window_); });

    GtkWidget* editm = submenu("_Edit");
    entry(editm, "_Undo", GDK_KEY_z, ctrl, [](GtkApp* a) { a->edit(WEBKIT_EDITING_COMMAND_UNDO); });
    // Redo is Ctrl+Shift+Z, sharing the Z key with Undo.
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
      // A window without a GdkWindow yet counts as not full screen, so the first toggle makes it
      // full screen.
      bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
      full ? gtk_window_unfullscreen(GTK_WINDOW(a->window_)) : gtk_window_fullscreen(GTK_WINDOW(a->window_));
    });

    GtkWidget* windowm = submenu("_Window");
    entry(windowm, "_Minimize", GDK_KEY_m, ctrl, [](GtkApp* a) { if (a->window_) gtk_window_iconify(GTK_WINDOW(a->window_)); });
    entry(windowm, "_Zoom", 0, none, [](GtkApp* a) { a->toggle_maximize(); });

    GtkWidget* help = submenu("_Help");
    entry(help, "_About Vantrel", 0, none, [](GtkApp* a) {
      // Passing a null parent when the window is gone still shows the about dialog, just
      // unattached.
      gtk_show_about_dialog(a->window_ ? GTK_WINDOW(a->window_) : nullptr, "program-name", "Vantrel", "version",
                            a->ctx_.package.version.c_str(), "comments", a->ctx_.package.description.c_str(), nullptr);
    });
    return bar;
  }

  void edit(const char* command) {
    // Editing commands act on the page's focused content and do nothing once the view is gone.
    if (view_) webkit_web_view_execute_editing_command(view_, command);
  }

  void toggle_maximize() {
    if (!window_) return;
    // Does nothing without a window; used by both the Zoom menu item and the page's
    // window.toggle_maximize query.
    gtk_window_is_maximized(GTK_WINDOW(window_)) ? gtk_window_unmaximize(GTK_WINDOW(window_))
                                                 : gtk_window_maximize(GTK_WINDOW(window_));
  }

  // ---- files dropped on the window ----------------------------------------------------------
  void connect_drops() {
    // Connected before WebKit's own handlers, which would otherwise take the drop and navigate.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext* dc, gint x, gint y, guint time,
                                                          gpointer self) -> gboolean {
                       auto* app = static_cast<GtkApp*>(self);
                       if (!is_file_drag(dc)) return FALSE;
                       // Only the first motion of a file drag tells the page it started; the paths
                       // are empty because the URIs are fetched only on drop.
                       if (!app->dragging_) {
                         app->dragging_ = true;
                         contained("a drag", [&] {
                           app->emit_window_event("window:drag-enter", {{"paths", nlohmann::json::array()},
                                                                        {"position", {{"x", x}, {"y", y}}}});
                         });
                       }
                       // Returning TRUE with a copy action claims the motion, so WebKit's own
                       // handler never starts treating the drag as its own.
                       gdk_drag_status(dc, GDK_ACTION_COPY, time);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, guint, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       if (!is_file_drag(dc)) return;
                       // Stopping the emission keeps WebKit's own drag-leave handler from running
                       // for file drags.
                       g_signal_stop_emission_by_name(w, "drag-leave");
                       if (app->dragging_) {
                         app->dragging_ = false;
                         contained("a drag", [&] { app->emit_window_event("window:drag-leave", nullptr); });
                       }
                     }),
                     this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, gint, gint, guint time,
                                                        gpointer) -> gboolean {
                       if (!is_file_drag(dc)) return FALSE;
                       // The drop itself only asks for the text/uri-list data; the work happens
                       // when it arrives in drag-data-received.
                       gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* w, GdkDragContext* dc, gint x, gint y, GtkSelectionData* data, guint,
                                    guint time, gpointer self) {
                       if (!is_file_drag(dc)) return;
                       g_signal_stop_emission_by_name(w, "drag-data-received");
                       auto* app = static_cast<GtkApp*>(self);
                       app->dragging_ = false;
                       gchar** uris = gtk_selection_data_get_uris(data);
                       // The drag is finished as a success without deleting the source, before the
                       // page is told, so the other program is not kept waiting.
                       gtk_drag_finish(dc, TRUE, FALSE, time);
                       contained("a drop", [&] {
                         // A drop without a URI list is passed on as an empty list, so the page
                         // still gets its drag-drop event.
                         app->drop_uris(uris ? std::vector<std::string>(uris, uris + g_strv_length(uris))
                                             : std::vector<std::string>(),
                                        x, y);
                       });
                       g_strfreev(uris);
                     }),
                     this);
  }

  void drop_uris(const std::vector<std::string>& uris, int x, int y) {
    emit_window_event("window:drag-drop", {{"paths", dropped_paths(uris)}, {"position", {{"x", x}, {"y", y}}}});
  }

  // Files from another program; drags that start inside the page stay the page's own.
  static bool is_file_drag(GdkDragContext* dc) {
    // A drag with a source widget started in this process, so the page handles it with its own
    // drag code.
    if (gtk_drag_get_source_widget(dc)) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(dc); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
  }

  // ---- events -------------------------------------------------------------------------------
  struct Listener {
    // The view the listener was registered from; deliveries go back to that view only.
    WebKitWebView* view;
    std::string event;
  };

  void emit_window_event(const std::string& event, const nlohmann::json& payload) {
    // Window events go only to listeners whose view carries this window's label.
    emit(event, payload, ctx_.window.label);
  }

  // To every listener of the event, or only to those in the window labelled target.
  void emit(const std::string& event, const nlohmann::json& payload, const std::string& target = {}) {
    for (const auto& [id, l] : listeners_) {
      // label_of gives a label only for the current view, so a targeted emit skips listeners on
      // any other view.
      if (l.event != event || (!target.empty() && label_of(l.view) != target)) continue;
      // Each listener gets its own call with the key and its id, letting the page's _deliver match
      // it; the vantrelHost guard makes the call a no-op on a page without the host object.
      std::string js = "window.vantrelHost&&window.vantrelHost._deliver(" + to_json_text(st_->key) + "," +
                       std::to_string(id) + "," + to_json_text(event) + "," + to_json_text(payload) + ")";
      webkit_web_view_evaluate_javascript(l.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void forget_listeners(WebKitWebView* v) {
    // Removes every listener registered from view v, whatever its event.
    std::erase_if(listeners_, [v](const auto& entry) { return entry.second.view == v; });
  }

  // Null or any view other than the current one gives an empty label, which later checks treat as
  // not being this window.
  std::string label_of(WebKitWebView* v) const { return v && v == view_ ? ctx_.window.label : std::string(); }

  // ---- serving ------------------------------------------------------------------------------
  void serve_asset(WebKitURISchemeRequest* request) {
    // The request path is both the asset's key and the source of its content type.
    std::string path = webkit_uri_scheme_request_get_path(request);
    auto bytes = ctx_.assets.get(path);
    if (!bytes) {
      // A missing asset fails the request as a not-found error instead of an HTTP response.
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish(request, 200, "OK", content_type_for(path), {}, std::move(*bytes));
  }

  static void serve_scheme(const SchemeHandler& handler, WebKitURISchemeRequest* request) {
    // The request is copied into plain strings so the handler never touches the WebKit object and
    // may keep it for any thread.
    HttpRequest req;
    req.method = webkit_uri_scheme_request_get_http_method(request);
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.path = webkit_uri_scheme_request_get_path(request);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
    }
    // The pending request keeps the WebKit request alive until answered and, through its flag,
    // lets only the first answer through.
    auto pending = std::make_shared<PendingRequest>(request);
    handler(std::move(req), [pending](HttpResponse res) {
      if (pending->answered.exchange(true)) return;
      // Finishing a scheme request off the main thread crashes the UI process under load.
      on_main_thread([pending, res = std::move(res)]() mutable {
        std::string type;
        // The header name is matched case-insensitively and the last match wins; the same header
        // still travels in the list, and finish replaces it so the response carries one
        // Content-Type.
        for (const auto& [n, v] : res.headers)
          if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0) type = v;
        finish(pending->request, res.status, reason_phrase(res.status), type, res.headers, std::move(res.body));
      });
    });
  }

  gboolean on_user_message(WebKitWebView* v, WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), "vantrel-call") != 0) return FALSE;
    contained("a page call", [&] {
      // Made before anything can fail, so every error path below still has a way to answer the
      // page.
      Responder respond = call_responder(message);
      // Whatever fails in here fails this call alone, with a text for the page.
      try {
        GVariant* params = webkit_user_message_get_parameters(message);
        std::optional<nlohmann::json> body;
        // Only a string parameter is read; a missing or differently typed parameter, or a body
        // parse_call_body cannot read, gets the unreadable-call error.
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
          body = parse_call_body(g_variant_get_string(params, nullptr));
        if (!body) return respond(Reply::error(std::string(kUnreadableCallText)));
        handle_call(v, *body, respond);
      } catch (const std::exception& e) {
        respond(Reply::error(std::string("the call failed in the window: ") + e.what()));
      }
    });
    return TRUE;
  }

  void handle_call(WebKitWebView* v, const nlohmann::json& body, const Responder& respond) {
    // The key is checked before any routing, so a call without the right key reaches no command at
    // all.
    if (!carries_key(body, st_->key)) {
      respond(Reply::error(std::string(kNoKeyText)));
      return;
    }
    std::string label = label_of(v);
    // The page counts as local only when the calling view's current URI passes is_app_page.
    bool local = is_app_page(v ? webkit_web_view_get_uri(v) : nullptr);
    std::string route = call_field(body, "route");
    std::string cmd = call_field(body, "cmd");
    nlohmann::json args = call_args(body);

    if (route == "invoke") {
      // Host commands are outside the access rules, but only the app's own page may call them.
      if (!local || label.empty()) {
        respond(Reply::error(std::string(kNotAppPageText)));
        return;
      }
      // The command handler returns false for a command it does not know; with no handler at all,
      // every command gets the same not-found error.
      if (!st_->commands || !st_->commands(cmd, args, respond))
        respond(Reply::error("command " + cmd + " not found"));
      return;
    }
    if (route == "shell") {
      std::string group = call_field(body, "group");
      // The grant check sees the group, the command, the window label and whether the page is
      // local; a refused call never reaches shell_command.
      if (!ctx_.access.allows(group, cmd, label, local)) {
        respond(Reply::error(group + "." + cmd + " not allowed on window \"" + label +
                             "\": the command is not in the window's grant"));
        return;
      }
      shell_command(group, cmd, args, v, respond);
      return;
    }
#ifdef VANTREL_AUTOMATION
    if (route == "test") {
      test_command(cmd, args, respond);
      return;
    }
#endif
    respond(Reply::error("unknown call route " + route));
  }

  // ---- the shell's own commands -------------------------------------------------------------
  void shell_command(const std::string& group, const std::string& cmd, const nlohmann::json& args, WebKitWebView* v,
                     const Responder& respond) {
    // Plugins are checked in builder order and the first one with the group's name and the command
    // wins; a plugin with the right name but without the command lets the search go on.
    for (auto& p : st_->plugins) {
      if (p.name != group) continue;
      auto op = p.operations.find(cmd);
      if (op != p.operations.end()) {
        CallSite site{label_of(v), window_};
        op->second(site, args, respond);
        return;
      }
    }
    if (group == "events") return events_command(cmd, args, v, respond);
    if (group == "application") {
      // An application command other than these four falls through to the final "not offered"
      // error.
      if (cmd == "name") return respond(Reply::json(ctx_.package.product_name));
      if (cmd == "version") return respond(Reply::json(ctx_.package.version));
      if (cmd == "identifier") return respond(Reply::json(ctx_.package.identifier));
      if (cmd == "shell_version")
        return respond(Reply::json("webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
                                   std::to_string(webkit_get_minor_version()) + "." +
                                   std::to_string(webkit_get_micro_version())));
    }
    // Window queries are only answered while the window exists; after it is destroyed they all get
    // the "not offered" error.
    if (group == "window" && window_) {
      // A query that returns json null still counts as answered; only nullopt means the command is
      // unknown.
      if (auto answer = window_query(cmd)) return respond(Reply::json(*answer));
    }
    respond(Reply::error(group + "." + cmd + " is not offered by this window shell"));
  }

  std::optional<nlohmann::json> window_query(const std::string& cmd) {
    GtkWindow* w = GTK_WINDOW(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkWindowState state = gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
    int x = 0, y = 0, width = 0, height = 0;
    // Always one label, as this shell has one window.
    if (cmd == "list") return nlohmann::json::array({ctx_.window.label});
    if (cmd == "title") return std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (cmd == "scale_factor") return gtk_widget_get_scale_factor(window_);
    // Inner size is the web view's allocated size; without a view this falls through and ends as
    // unknown.
    if (cmd == "inner_size" && view_) {
      return nlohmann::json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_))},
                            {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_))}};
    }
    if (cmd == "outer_size") {
      gtk_window_get_size(w, &width, &height);
      return nlohmann::json{{"width", width}, {"height", height}};
    }
    // Both positions come from gtk_window_get_position, so the two answers are always the same.
    if (cmd == "inner_position" || cmd == "outer_position") {
      gtk_window_get_position(w, &x, &y);
      return nlohmann::json{{"x", x}, {"y", y}};
    }
    if (cmd == "is_fullscreen") return bool(state & GDK_WINDOW_STATE_FULLSCREEN);
    if (cmd == "is_minimized") return bool(state & GDK_WINDOW_STATE_ICONIFIED);
    if (cmd == "is_maximized") return bool(gtk_window_is_maximized(w));
    if (cmd == "is_focused") return bool(gtk_window_is_active(w));
    if (cmd == "is_decorated") return bool(gtk_window_get_decorated(w));
    // Maximizable simply follows resizable, while minimizable and always-on-top below come from
    // the configuration, not the live window.
    if (cmd == "is_resizable" || cmd == "is_maximizable") return bool(gtk_window_get_resizable(w));
    if (cmd == "is_minimizable") return ctx_.window.minimizable;
    if (cmd == "is_closable") return bool(gtk_window_get_deletable(w));
    if (cmd == "is_visible") return bool(gtk_widget_is_visible(window_));
    if (cmd == "is_enabled") return bool(gtk_widget_is_sensitive(window_));
    if (cmd == "is_always_on_top") return ctx_.window.always_on_top;
    if (cmd == "toggle_maximize") {
      toggle_maximize();
      // A json null answer: the page gets a null result instead of the unknown-command error.
      return nullptr;
    }
    return std::nullopt;
  }

  void events_command(const std::string& cmd, const nlohmann::json& args, WebKitWebView* v, const Responder& respond) {
    // An event name is required for every events command, unlisten included; a missing or
    // non-string name gives an error before anything else.
    std::string event = args.contains("event") && args["event"].is_string() ? args["event"].get<std::string>() : "";
    nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
    if (event.empty()) return respond(Reply::error("events." + cmd + ": the event name is missing"));
    if (cmd == "listen") {
      // Ids start at 1 and are never reused, since the counter only grows.
      std::uint64_t id = ++last_listener_;
      listeners_[id] = {v, event};
      return respond(Reply::json(id));
    }
    if (cmd == "unlisten") {
      // A missing, non-unsigned or unknown id is not an error; unlisten answers null either way.
      if (args.contains("id") && args["id"].is_number_unsigned()) listeners_.erase(args["id"].get<std::uint64_t>());
      return respond(Reply::json(nullptr));
    }
    if (cmd == "emit") {
      emit(event, payload);
      return respond(Reply::json(nullptr));
    }
    if (cmd == "emit_to") {
      // A missing or empty target reaches every listener, exactly like emit.
      std::string target = args.contains("target") && args["target"].is_string() ? args["target"].get<std::string>() : "";
      emit(event, payload, target);
      return respond(Reply::json(nullptr));
    }
    respond(Reply::error("events." + cmd + " is not offered by this window shell"));
  }

#ifdef VANTREL_AUTOMATION
  // ---- test-only channel (automation build) -------------------------------------------------
  static std::string_view test_channel_script() {
    // Defines helpers on window.vantrelHost.test that send calls on the test route with the
    // injected key; callWithoutKey sends an invoke with no key at all.
    return "(function(){var h=window.vantrelHost;if(!h)return;var KEY='@KEY@';"
           "var call=function(cmd,args){return h._send({route:'test',key:KEY,cmd:cmd,args:args||{}});};"
           "h.test={queueDialogAnswer:function(a){return call('queue_dialog_answer',{answer:a===undefined?null:a});},"
           "drop:function(paths){return call('drop',{paths:paths});},"
           "dropUris:function(uris){return call('drop_uris',{uris:uris});},"
           "queueDialogFiles:function(uris){return call('queue_dialog_files',{uris:uris});},"
           "callWithoutKey:function(cmd,args){return h._send({route:'invoke',cmd:cmd,args:args||{}});}};})();";
  }

  void test_command(const std::string& cmd, const nlohmann::json& args, const Responder& respond) {
    if (cmd == "queue_dialog_answer") {
      // A missing answer is queued as null.
      queue_scripted_answer(args.contains("answer") ? args["answer"] : nlohmann::json(nullptr));
      return respond(Reply::json(nullptr));
    }
    if (cmd == "drop") {
      nlohmann::json paths = args.contains("paths") ? args["paths"] : nlohmann::json::array();
      // Emits enter then drop at position (0, 0) with the given paths as they stand, with no
      // conversion from URIs.
      emit_window_event("window:drag-enter", {{"paths", nlohmann::json::array()}, {"position", {{"x", 0}, {"y", 0}}}});
      emit_window_event("window:drag-drop", {{"paths", paths}, {"position", {{"x", 0}, {"y", 0}}}});
      return respond(Reply::json(nullptr));
    }
    // File URIs carry any bytes: these two take the real drop's and the real chooser's way from
    // a file name to the page's text.
    std::vector<std::string> uris;
    // Non-string entries and a missing or non-array uris are ignored, leaving the list shorter or
    // empty.
    if (args.contains("uris") && args["uris"].is_array())
      for (const auto& u : args["uris"])
        if (u.is_string()) uris.push_back(u.get<std::string>());
    if (cmd == "drop_uris") {
      emit_window_event("window:drag-enter", {{"paths", nlohmann::json::array()}, {"position", {{"x", 0}, {"y", 0}}}});
      drop_uris(uris, 0, 0);
      return respond(Reply::json(nullptr));
    }
    if (cmd == "queue_dialog_files") {
      std::vector<std::string> files;
      for (const std::string& uri : uris)
        if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
          files.emplace_back(file);
          g_free(file);
        }
      queue_scripted_answer(chooser_answer(files));
      return respond(Reply::json(nullptr));
    }
    respond(Reply::error("unknown test call " + cmd));
  }
#endif

  static constexpr const char* kPageStoppedText =
      "The page stopped unexpectedly and was reloaded. Open your folder again to carry on with your saved plan.";
  static constexpr const char* kPageOutOfMemoryText =
      "The page ran out of memory and was reloaded. Open your folder again to carry on with your saved plan.";
  static constexpr const char* kPageKeepsStoppingText =
      "The page keeps stopping unexpectedly. Quit Vantrel and start it again; your saved plan is kept.";
  // More than this many terminations within kTerminationWindow stops the automatic reloads; with
  // 3, the fourth one brings up the dialog.
  static constexpr std::size_t kMaxReloads = 3;               // within kTerminationWindow
  // 60,000,000 microseconds is 60 seconds, matching g_get_monotonic_time's unit.
  static constexpr gint64 kTerminationWindow = 60'000'000;   // microseconds

  AppContext ctx_;
  std::unique_ptr<Builder::State> st_;
  // Created in init and never released here; the view, the schemes and the download watcher all
  // use it.
  WebKitWebContext* web_ = nullptr;
  // Null before open_window and after the window is destroyed; every menu action and window query
  // checks it.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string media_base_;
  // Set in init only in automation builds; otherwise it stays false and run() opens the window
  // itself.
  bool automation_ = false;
  // True from the first motion of an outside file drag until it leaves or drops, so drag-enter is
  // sent once per drag.
  bool dragging_ = false;
  std::string notice_;                 // for the status line once the reloaded page is there
  std::vector<gint64> terminations_;   // when the page's web process ended lately
  // Ordered by id; each entry is a page listener registered through events.listen.
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t last_listener_ = 0;
};

}  // namespace
}  // namespace gtk

// ---- the builder ----------------------------------------------------------------------------
Builder::Builder(std::unique_ptr<State> s) : state_(std::move(s)) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder Builder::make_default() {
  auto s = std::make_unique<State>();
  // Without a key no call could ever pass, so a failed random source stops the build with the
  // system's error text.
  auto key = random_key(24);
  if (!key) throw ShellError(std::string("the system's random source failed: ") + g_strerror(errno));
  s->key = *key;
  return Builder(std::move(s));
}

Builder& Builder::plugin(Plugin p) {
  // Order is kept: it decides the order of plugin setups and scripts, and which plugin wins a
  // shared group name.
  state_->plugins.push_back(std::move(p));
  return *this;
}

Builder& Builder::register_asynchronous_uri_scheme(std::string scheme, SchemeHandler handler) {
  // The scheme is registered with the web context only when build() runs init().
  state_->schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  // A later call replaces the earlier handler.
  state_->commands = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  // A later call replaces the earlier hook; the hook runs once, from an idle callback after the
  // main loop starts.
  state_->setup = std::move(hook);
  return *this;
}

std::unique_ptr<App> Builder::build(AppContext context) {
  gtk::paint_on_cpu_without_gpu();  // first: the environment is changed before other threads start
  // Without a display GTK cannot start, and the build fails with a ShellError instead of returning
  // an app.
  if (!gtk_init_check(nullptr, nullptr)) throw ShellError("failed to initialise the window system: no display");
  // The page is dark: the window's own parts (menus, the page's drop-down lists, dialogs) follow
  // it rather than the desktop's light default.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The state moves into the app, so after build() the builder no longer holds it.
  auto app = std::make_unique<gtk::GtkApp>(std::move(context), std::move(state_));
  // init runs here, before run(), so the web context and its schemes are ready before any window
  // or page exists.
  app->init();
  return app;
}

}  // namespace vantrel::shell
