#pragma once
// The program's whole start-up, called by main() and nothing before it.

namespace vantrel {

// The program's whole start-up. Never returns: the shell's event loop takes over, and every
// start-up failure ends the process with kStartupFailureStatus (101).
[[noreturn]] void run();

// Given the running application once, when it has started; does nothing.
namespace shell {
class App;
}
void setup_hook(shell::App& app);

}  // namespace vantrel
