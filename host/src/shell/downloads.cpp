// Downloads of the window's page. Only the app's own page may download, only a blob it made (the
// plan as a spreadsheet), and only to where the person says in the dialog service's save
// chooser. WebKit writes the bytes into a private temporary folder; they are then put at the
// chosen name in one step (save_text_file): a link there is replaced, never written through, a
// file there keeps its mode, and a failure leaves no part of a file behind.
#include <glib/gstdio.h>

#include <memory>

#include "base/path_text.h"
#include "commands/immediate.h"
#include "protocol/page_call.h"
#include "shell/shell_gtk.h"

namespace vantrel::shell::gtk {
namespace {

constexpr const char* kSaveFailedText = "The plan couldn't be saved: ";

// One download from its start until it is saved, cancelled or failed.
struct Saving {
  DownloadHost* host;
  WebKitDownload* download;  // held until settled
  std::string temp_dir, temp_file;
  bool asked = false, answered = false, ended = false, cancelled = false;
  std::string chosen;   // the path to save to; empty when the person cancelled
  std::string failure;  // why the download failed, when it did

  ~Saving() {
    if (!temp_file.empty()) g_unlink(temp_file.c_str());
    if (!temp_dir.empty()) g_rmdir(temp_dir.c_str());
    g_object_unref(download);
  }
};

std::string downloads_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir && g_file_test(dir, G_FILE_TEST_IS_DIR) ? dir : g_get_home_dir();
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

void save(Saving* s) {
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(s->temp_file.c_str(), &contents, &length, &error))
    return s->host->show_status(kSaveFailedText + error_text(error));
  Result<void> saved = save_text_file(s->chosen, std::string(contents, length));
  g_free(contents);
  // Named as the person chose it, never by the file it went through.
  if (!saved) s->host->show_status(kSaveFailedText + path_to_text(s->chosen) + ": " + saved.error());
}

// Once both the download and the person's answer are in, saves (or not) and lets go.
void settle(Saving* s) {
  if (!s->ended || (s->asked && !s->answered)) return;
  if (!s->failure.empty()) {
    if (!s->asked || !s->chosen.empty()) s->host->show_status(kSaveFailedText + s->failure);
  } else if (!s->chosen.empty()) {
    contained("saving a download", [&] { save(s); });
  }
  delete s;
}

void answered(Saving* s, const Reply& reply) {
  s->answered = true;
  nlohmann::json answer = reply.kind == Reply::Kind::Json ? nlohmann::json::parse(reply.text, nullptr, false) : nullptr;
  if (answer.is_array() && !answer.empty()) answer = answer[0];
  if (answer.is_string()) s->chosen = text_to_path(answer.get<std::string>());
  if (reply.kind == Reply::Kind::Error) s->host->show_status(kSaveFailedText + reply.text);
  if (s->chosen.empty() && !s->ended) {
    s->cancelled = true;
    webkit_download_cancel(s->download);  // its end comes as "failed", then "finished"
  }
  settle(s);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* s = static_cast<Saving*>(data);
  contained("a download", [&] {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("vantrel-download-XXXXXX", &error);
    if (!dir) {
      s->failure = error_text(error);
      webkit_download_cancel(download);
      return;
    }
    s->temp_dir = dir;
    g_free(dir);
    s->temp_file = s->temp_dir + "/download";
    gchar* uri = g_filename_to_uri(s->temp_file.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);

    gchar* name = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string start = downloads_folder() + "/" + name;
    g_free(name);
    s->asked = true;
    s->host->ask_save_path({{"title", "Save the plan"}, {"defaultPath", path_to_text(start)}}, [s](Reply reply) {
      // The answer may come on another thread; everything about the download stays on this one.
      on_main_thread([s, reply = std::move(reply)] { answered(s, reply); });
    });
  });
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* host = static_cast<DownloadHost*>(data);
  contained("a download", [&] {
    WebKitWebView* view = webkit_download_get_web_view(download);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!view || view != host->view() || !page || !is_app_page(page) || !is_own_blob(uri)) {
      webkit_download_cancel(download);
      return;
    }
    auto* s = new Saving{host, WEBKIT_DOWNLOAD(g_object_ref(download))};
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), s);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer data) {
                       auto* s = static_cast<Saving*>(data);
                       if (!s->cancelled && s->failure.empty()) s->failure = error ? error->message : "unknown error";
                     }),
                     s);
    // Comes last, after "failed" too.
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
                       auto* s = static_cast<Saving*>(data);
                       g_signal_handlers_disconnect_by_data(d, s);
                       s->ended = true;
                       contained("a download", [&] { settle(s); });
                     }),
                     s);
  });
}

}  // namespace

void watch_downloads(WebKitWebContext* web, DownloadHost host) {
  // Lives as long as the web context, which is the process's.
  g_signal_connect(web, "download-started", G_CALLBACK(download_started), new DownloadHost(std::move(host)));
}

}  // namespace vantrel::shell::gtk
