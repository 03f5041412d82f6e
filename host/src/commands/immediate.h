#pragma once
// The bodies of the commands answered at once on the main thread.
#include <optional>
#include <string>

#include "commands/sys.h"

namespace vantrel {

// Creates path and every missing folder above it (mode 0777 less the umask). An existing
// folder at any level, and the empty path, are success.
Result<void> make_dirs(const std::string& path);

// Creates the parent folders, then writes contents as the whole file (mode 0666 less the umask).
// The file is written beside the target and renamed over it, so a link at path is replaced and
// never written through, and a failure leaves the old file as it was. With root (the folder the
// person chose), the parent folders are reached as open_write_folder does.
Result<void> write_text_file(const std::string& path, const std::string& contents,
                             const std::optional<std::string>& root = std::nullopt);

// True only when path names a folder, following links; every failure is false.
bool folder_exists(const std::string& path);

// Starts the desktop's opener on path without waiting for it; the child is reaped in the
// background so it leaves no zombie.
Result<void> open_in_file_manager(const std::string& path);

}  // namespace vantrel
