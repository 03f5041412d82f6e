#pragma once
// The bodies of the commands answered at once on the main thread.
#include <string>

#include "commands/sys.h"

namespace vantrel {

// Creates path and every missing folder above it (mode 0777 less the umask). An existing
// folder at any level, and the empty path, are success.
MaybeError make_dirs(const std::string& path);

// Creates the parent folders, then writes contents as the whole file (mode 0666 less the umask).
MaybeError write_text_file(const std::string& path, const std::string& contents);

// True only when path names a folder, following links; every failure is false.
bool folder_exists(const std::string& path);

// Starts the desktop's opener on path without waiting for it; the child is reaped in the
// background so it leaves no zombie.
MaybeError open_in_file_manager(const std::string& path);

}  // namespace vantrel
