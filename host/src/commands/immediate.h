#pragma once
// The bodies of the commands answered at once on the main thread.
#include <optional>
#include <string>

#include "base/sys.h"

namespace vantrel {

// Creates path and every missing folder above it (mode 0777 less the umask). An existing
// folder at any level, and the empty path, are success.
Result<void> make_dirs(const std::string& path);

// Creates the parent folders, then writes contents as the whole file (mode 0666 less the umask,
// or the mode of the file it replaces). The file is written beside the target and renamed over
// it, so a link at path is replaced and never written through, and a failure leaves the old file
// as it was. A file there that the caller may not write is refused, as opening it for writing
// would be. With root (the folder the person chose), the parent folders are reached through the
// export run named by run (ExportRun), and the run ends with this call.
Result<void> write_text_file(const std::string& path, const std::string& contents,
                             const std::optional<std::string>& root = std::nullopt, const std::string& run = {});

// Writes contents as the whole file path, in a folder that must exist, the same way.
Result<void> save_text_file(const std::string& path, const std::string& contents);

// True only when path names a folder, following links; every failure is false.
bool folder_exists(const std::string& path);

// How long open_in_file_manager waits for the opener to report: most hand the folder to the
// file manager and end at once; one still running after this is taken as showing it.
inline constexpr int kOpenerWaitMs = 3000;

// Starts the desktop's opener on path and waits up to wait_ms for it to end: an opener that ends
// with a failure fails the call, naming its exit status. One still running is left to run and
// reaped in the background, so it leaves no zombie.
Result<void> open_in_file_manager(const std::string& path, int wait_ms = kOpenerWaitMs);

// The failure text of an opener that ended with status (as waitpid gives it).
std::string opener_failure_text(int status);

}  // namespace vantrel
