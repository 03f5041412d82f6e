// The dialog service: message boxes and file choosers for the page.
#include <deque>

#include "base/path_text.h"
#include "commands/args.h"
#include "shell/shell_gtk.h"

namespace vantrel::shell::gtk {
namespace {

#ifdef VANTREL_AUTOMATION
// Answers queued by the test channel, oldest first; each dialog takes at most one, so one queued
// answer stands in for exactly one dialog.
std::deque<nlohmann::json> scripted;
#endif

GtkWindow* parent_of(const CallSite& site) { return GTK_WINDOW(site.native_window); }

// A missing argument gives the fallback, which is an empty string unless one is passed.
std::string text_arg(const nlohmann::json& args, const char* key, std::string_view fallback = {}) {
  return std::string(find_arg<std::string_view>(args, key).value_or(fallback));
}

bool bool_arg(const nlohmann::json& args, const char* key) { return find_arg<bool>(args, key).value_or(false); }

void message(const CallSite& site, const nlohmann::json& args, Responder respond) {
  nlohmann::json answer;
  // In the automation build a queued answer is returned as it is and no box is shown, so the page
  // gets whatever the test queued rather than "ok" or "cancel".
  if (take_scripted_answer(answer)) {
    respond(Reply::json(answer));
    return;
  }
  std::string kind = text_arg(args, "kind", "info");
  // Any kind other than "warning" or "error", a missing one included, shows an info box.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // With buttons "okCancel" the box is a question whatever its kind; any other value gives a
  // single OK button.
  bool ok_cancel = text_arg(args, "buttons") == "okCancel";
  // The message goes through "%s", so percent signs in the page's text are shown as written rather
  // than read as a format.
  GtkWidget* box = gtk_message_dialog_new(
      parent_of(site), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      ok_cancel ? GTK_MESSAGE_QUESTION : type, ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(box), text_arg(args, "title", "Vantrel").c_str());
  // The responder moves to the heap because the box outlives this call; the response handler is
  // its only owner and deletes it after answering once.
  auto* held = new Responder(std::move(respond));
  // Escape and the close button answer DELETE_EVENT: like Cancel, not OK.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* r = static_cast<Responder*>(data);
                     contained("a message box",
                               [&] { (*r)(Reply::json(response == GTK_RESPONSE_OK ? "ok" : "cancel")); });
                     delete r;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  gtk_widget_show(box);
}

void choose(const CallSite& site, const nlohmann::json& args, Responder respond, bool save) {
  nlohmann::json answer;
  if (take_scripted_answer(answer)) {
    respond(Reply::json(answer));
    return;
  }
  bool directory = bool_arg(args, "directory");
  // save wins over directory: a save call with directory true still opens a save dialog.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(args, "title", save ? "Save" : directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_of(site), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* fc = GTK_FILE_CHOOSER(chooser);
  // Multiple selection is set only for open, and overwrite confirmation only for save.
  if (!save) gtk_file_chooser_set_select_multiple(fc, bool_arg(args, "multiple"));
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // Without a desktop portal the fallback dialog opens on an empty "Recent" list otherwise. For a
  // save, a default path that is no folder is the folder to start in and the name to suggest.
  std::string start = text_to_path(text_arg(args, "defaultPath"));
  // For example, a defaultPath of "/home/u/notes.txt" that is not a folder suggests the name
  // "notes.txt" shown in display form, and starts in "/home/u".
  if (save && !start.empty() && !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
    gchar* name = g_path_get_basename(start.c_str());
    gchar* shown = g_filename_display_name(name);
    gtk_file_chooser_set_current_name(fc, shown);
    gchar* folder = g_path_get_dirname(start.c_str());
    start = folder;
    g_free(folder);
    g_free(shown);
    g_free(name);
  }
  // A start that is still empty, or is not an existing folder (such as a parent folder that is
  // gone), falls back to the home folder.
  if (start.empty() || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(fc, start.c_str());
  auto* held = new Responder(std::move(respond));
  // As with the message box, the heap responder is freed after its one answer, and the reference
  // from gtk_file_chooser_native_new is dropped there, so the chooser lives until its response.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* r = static_cast<Responder*>(data);
                     std::vector<std::string> chosen;
                     // Any response but accept gives an empty list and so a null answer.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) chosen.emplace_back(static_cast<char*>(f->data));
                       g_slist_free_full(files, g_free);
                     }
                     contained("a file chooser", [&] { (*r)(Reply::json(chooser_answer(chosen))); });
                     delete r;
                     g_object_unref(d);
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// The answer's shape follows the count: null for none, one text for one file, an array for two or
// more. A multiple choice that picks one file therefore gets a string, not a one-item array.
nlohmann::json chooser_answer(const std::vector<std::string>& filenames) {
  if (filenames.empty()) return nullptr;
  if (filenames.size() == 1) return path_to_text(filenames.front());
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& f : filenames) list.push_back(path_to_text(f));
  return list;
}

// Outside the automation build this always returns false, so every dialog is shown.
bool take_scripted_answer(nlohmann::json& answer) {
#ifdef VANTREL_AUTOMATION
  if (scripted.empty()) return false;
  answer = std::move(scripted.front());
  scripted.pop_front();
  return true;
#else
  (void)answer;
  return false;
#endif
}

// Outside the automation build the answer is discarded.
void queue_scripted_answer(const nlohmann::json& answer) {
#ifdef VANTREL_AUTOMATION
  scripted.push_back(answer);
#else
  (void)answer;
#endif
}

}  // namespace vantrel::shell::gtk

namespace vantrel::shell {

// The open and save operations differ only in the save flag passed to choose, and the setup hook
// does nothing.
Plugin dialog_plugin() {
  using namespace gtk;
  Plugin p;
  p.name = "dialog";
  p.page_script = dialog_script();
  p.operations["message"] = message;
  p.operations["open"] = [](const CallSite& s, const nlohmann::json& a, Responder r) {
    choose(s, a, std::move(r), false);
  };
  p.operations["save"] = [](const CallSite& s, const nlohmann::json& a, Responder r) {
    choose(s, a, std::move(r), true);
  };
  p.setup = [] {};
  return p;
}

}  // namespace vantrel::shell
