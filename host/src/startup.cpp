// Start-up: assembles the window shell in its fixed order, builds the context and runs the app.
#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/context.h"
#include "commands/dispatch.h"
#include "media/media.h"
#include "protocol/shell.h"

namespace vantrel {

void setup_hook(shell::App&) {}

void run() {
  try {
    auto builder = shell::Builder::make_default();
    builder.plugin(shell::dialog_plugin())
        .register_asynchronous_uri_scheme("media", media_scheme_handler)
        .invoke_handler(dispatch_command)
        .setup(setup_hook);
    AppContext context =
        build_context_on_thread([] { return build_app_context(AssetTable(embedded_asset_entries())); });
    std::unique_ptr<shell::App> app;
    try {
      app = builder.build(std::move(context));
    } catch (const shell::ShellError& e) {
      std::fprintf(stderr, "error while running Corvand: %s\n", e.what());
      std::exit(kStartupFailureStatus);
    }
    app->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(kStartupFailureStatus);
  }
  std::exit(kStartupFailureStatus);  // run() never comes back
}

}  // namespace vantrel
