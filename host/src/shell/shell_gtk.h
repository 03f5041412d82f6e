#pragma once
// Internals shared by the GTK shell's files.
#include <webkit2/webkit2.h>

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/shell.h"

namespace vantrel::shell::gtk {

// Runs fn on the main thread (now when already there is not assumed: always queued).
void on_main_thread(std::function<void()> fn);

// Drops a reference on the main thread: WebKit's objects must not be released on another thread.
void unref_on_main_thread(gpointer object);

// Says on stderr that a callback failed and was stopped there.
void report_contained(const char* where, const char* what) noexcept;

// Runs fn so that an exception ends only this callback. GLib calls the shell from C: an exception
// left to unwind through it would end the whole app. Gives a value-initialised result then.
template <class F>
auto contained(const char* where, F&& fn) noexcept -> std::invoke_result_t<F&> {
  try {
    return fn();
  } catch (const std::exception& e) {
    report_contained(where, e.what());
  } catch (...) {
    report_contained(where, nullptr);
  }
  if constexpr (!std::is_void_v<std::invoke_result_t<F&>>) return {};
}

// The dialog service's answer for the files or folders the person chose: null, one path, or a
// list, each as the page's text of its bytes.
nlohmann::json chooser_answer(const std::vector<std::string>& filenames);

// The local paths of dropped URIs as the page's text; URIs that name no local file are left out.
nlohmann::json dropped_paths(const std::vector<std::string>& uris);

// Answers the scripted-dialog queue of the automation build; false when nothing is queued (or
// in the production build, which has no such queue).
bool take_scripted_answer(nlohmann::json& answer);
void queue_scripted_answer(const nlohmann::json& answer);

// Downloads of the window's page (downloads.cpp).
struct DownloadHost {
  std::function<WebKitWebView*()> view;  // the window's web view, or null
  // The dialog service's save chooser, with its page-call arguments.
  std::function<void(const nlohmann::json& args, Responder)> ask_save_path;
  std::function<void(const std::string& text)> show_status;  // in the page's status line
};
void watch_downloads(WebKitWebContext* web, DownloadHost host);

// True for a blob that the app's own page made; the only thing its web view may download.
bool is_own_blob(const char* uri);

}  // namespace vantrel::shell::gtk
