#pragma once
// The folder scan: every video and photo file below a folder, in walk order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "base/sys.h"

namespace vantrel {

inline constexpr std::string_view kNotAFolderText = "That isn't a folder. Choose or drop a folder of footage.";

inline constexpr std::array<std::string_view, 16> kMediaExtensions = {
    "mp4", "mov", "m4v", "jpg", "jpeg", "png", "heic", "heif", "arw", "cr2", "cr3", "nef", "dng", "raf", "orf", "rw2"};

// The three texts are the page's text of the file-system bytes (base/path_text.h).
struct ScanEntry {
  std::string path;  // the scanned path as given, joined with the folders below and the name
  std::string rel;   // the scanned folder's label, then the path below it with "/" separators
  std::string name;
  std::uint64_t size = 0;
  double mtime = 0;  // whole milliseconds since 1970; 0 before 1970 or when unreadable
};

Result<std::vector<ScanEntry>> walk_media_folder(const std::string& path);

// The reply: a compact JSON array with the keys path, rel, name, size, mtime in that order.
std::string scan_entries_json(const std::vector<ScanEntry>& entries);

// The reply for the folder at path, the same text as scan_entries_json of its walk, written as
// the walk goes rather than from a list of entries.
Result<std::string> scan_folder_json(const std::string& path);

// The first component of every rel: the last name in path, or "Footage" when there is none.
std::string scan_label(std::string_view path);

// Whether the extension of name, ASCII letters lowered, is one of kMediaExtensions.
bool has_media_extension(std::string_view name);

}  // namespace vantrel
