#pragma once
// The window shell as start-up sees it: a builder assembled in a fixed order, then one
// application whose event loop takes over the main thread. shell/ implements it.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "base/http.h"
#include "base/reply.h"

namespace vantrel::shell {

class App;

struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Who made a page call of a plugin operation.
struct CallSite {
  std::string window_label;
  void* native_window = nullptr;  // the toolkit's window, for parenting dialogs
};

using Operation = std::function<void(const CallSite&, const nlohmann::json& args, Responder)>;

struct Plugin {
  std::string name;
  std::string_view page_script;  // runs at document start, before the page's own scripts
  std::map<std::string, Operation> operations;
  std::function<void()> setup;
};

// Called on the main thread for every page call of a host command. Returns false for a name it
// does not handle, without replying; the shell then rejects the call itself.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, Responder)>;
using SetupHook = std::function<void(App&)>;

class Builder {
 public:
  // The shell's defaults, among them the bridge's per-run key from the system's random source.
  // Throws ShellError when that source fails.
  static Builder make_default();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  Builder& plugin(Plugin p);
  // handler runs on the main thread; it may answer later, from any thread.
  Builder& register_asynchronous_uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Throws ShellError.
  std::unique_ptr<App> build(AppContext context);

  struct State;

 private:
  explicit Builder(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

class App {
 public:
  virtual ~App() = default;
  [[noreturn]] virtual void run() = 0;
};

// The dialog service: message box, open chooser, save chooser, and the page script that puts
// message boxes in place of alert and confirm.
Plugin dialog_plugin();

}  // namespace vantrel::shell
