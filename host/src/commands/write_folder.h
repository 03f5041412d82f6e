#pragma once
// Where the export writes: a folder opened to create entries in, and the taking over of a name
// in it. Below the folder the person chose, nothing is reached through a link.
#include <optional>
#include <string>
#include <string_view>

#include "commands/sys.h"

namespace vantrel {

// Opens folder (made when missing) to create entries in. Without root it is made like make_dirs
// and opened following links. With root, folder must lie inside root, compared by components;
// root is made and followed the same way, but every folder below it is opened without following
// links (and made when missing), and a link there fails the call with link_in_export_text.
Result<Fd> open_write_folder(const std::string& folder, const std::optional<std::string>& root);

// Removes the entry name of dir, whatever it is: a link goes, and what it leads to stays. A
// folder there fails with the system error text; no entry is fine.
Result<void> clear_entry(int dir, const std::string& name);

std::string link_in_export_text(std::string_view path);
std::string outside_root_text(std::string_view folder, std::string_view root);

}  // namespace vantrel
