#pragma once
// The byte-moving jobs: a ranged read and placing one file into an export folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/range_read.h"
#include "commands/sys.h"
#include "shell/reply.h"

namespace vantrel {

// The most read_file_range reserves before reading; larger ranges grow the buffer as they come.
inline constexpr std::uint64_t kReadRangePreallocLimit = 0x4000000;

inline constexpr std::string_view kSameEntryText = "the export target is the source file itself; nothing was changed";

// Up to len bytes of path from start on; fewer at the end of the file.
Result<Bytes> read_file_range(const std::string& path, std::uint64_t start, std::uint64_t len);

// The same for a range already opened with that start and len.
Result<Bytes> read_opened_range(RangeRead& range, std::uint64_t start, std::uint64_t len);

// Puts src into destDir under name: a hard link when mode is exactly "link" and linking works,
// else a copy. Returns "linked" or "copied". Whatever stood at the name is removed first (a link
// itself, never what it leads to) and the new entry is made exclusively. With root (the folder
// the person chose), destDir is reached as open_write_folder does.
Result<std::string> place_export_file(const std::string& src, const std::string& dest_dir, const std::string& name,
                                      const std::string& mode, const std::optional<std::string>& root = std::nullopt);

}  // namespace vantrel
