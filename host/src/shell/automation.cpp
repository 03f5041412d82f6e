// The automation build's hooks: WebKitWebDriver's session, and the test-only page channel
// that drops files and answers dialogs without a person.
#ifdef VANTREL_AUTOMATION
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

// Sets automation_ from the environment, and run() reads it: when it is true, run() opens no
// window of its own, and the window is opened only when the driver's session asks for a web view.
void GtkApp::allow_automation() {
  // Only when WebKitWebDriver started us: then the window's view is the automation-controlled one.
  automation_ = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  // Without the variable nothing here is connected, so even the automation build starts like the
  // normal one when no driver launched it.
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       // The driver matches the session's browserName against this name.
                       const AppContext& ctx = static_cast<GtkApp*>(self)->ctx_;
                       // The product name is lowercased before it is set, so a name such as "My
                       // App" is announced as "my app"; the copy is freed once the info holds the
                       // name.
                       gchar* name = g_ascii_strdown(ctx.package.product_name.c_str(), -1);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, name);
                       g_free(name);
                       // The version's three parts are widened to guint64 for the call, and the
                       // local reference to the info is dropped right after the session is given
                       // it.
                       webkit_application_info_set_version(info, static_cast<guint64>(ctx.version.major),
                                                           static_cast<guint64>(ctx.version.minor),
                                                           static_cast<guint64>(ctx.version.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // Each create-web-view request is answered with this window's one view: the
                       // first request opens the window in automation mode, and later ones return
                       // the view that already exists.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                          auto* a = static_cast<GtkApp*>(app);
                                          contained("opening the window", [&] {
                                            if (!a->view_) a->open_window(true);
                                          });
                                          return a->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
}

// The page-side script for the test route: it adds a test object to window.vantrelHost whose calls
// go through the same _send as other calls, marked route 'test' and carrying KEY. Nothing is added
// when the host object is missing. callWithoutKey sends an invoke call with no key field, so
// route_call's key check is what answers it.
std::string_view GtkApp::test_channel_script() {
  return "(function(){var h=window.vantrelHost;if(!h)return;var KEY='@KEY@';"
         "var call=function(cmd,args){return h._send({route:'test',key:KEY,cmd:cmd,args:args||{}});};"
         "h.test={queueDialogAnswer:function(a){return call('queue_dialog_answer',{answer:a===undefined?null:a});},"
         "drop:function(paths){return call('drop',{paths:paths});},"
         "dropUris:function(uris){return call('drop_uris',{uris:uris});},"
         "queueDialogFiles:function(uris){return call('queue_dialog_files',{uris:uris});},"
         "callWithoutKey:function(cmd,args){return h._send({route:'invoke',cmd:cmd,args:args||{}});}};})();";
}

// Every known command answers null, and any other name gets an error reply. Answers queued here
// are taken, oldest first, by the next message box or file chooser in dialog.cpp in place of
// showing one.
void GtkApp::test_command(const std::string& cmd, const nlohmann::json& args, const Responder& respond) {
  if (cmd == "queue_dialog_answer") {
    // A missing answer is queued as null, the same value a chooser gives when nothing is chosen.
    queue_scripted_answer(args.contains("answer") ? args["answer"] : nlohmann::json(nullptr));
    return respond(Reply::json(nullptr));
  }
  if (cmd == "drop") {
    nlohmann::json paths = args.contains("paths") ? args["paths"] : nlohmann::json::array();
    // A drag-enter with no paths is emitted before the drop, so listeners see an enter before each
    // drop, both at position 0,0.
    emit_window_event("window:drag-enter", {{"paths", nlohmann::json::array()}, {"position", {{"x", 0}, {"y", 0}}}});
    emit_window_event("window:drag-drop", {{"paths", paths}, {"position", {{"x", 0}, {"y", 0}}}});
    return respond(Reply::json(nullptr));
  }
  // File URIs carry any bytes: these two take the real drop's and the real chooser's way from
  // a file name to the page's text.
  std::vector<std::string> uris;
  // Entries that are not strings are skipped, and a missing or non-array uris gives an empty list.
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

}  // namespace vantrel::shell::gtk
#endif
