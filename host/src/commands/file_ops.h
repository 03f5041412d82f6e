#pragma once
// The byte-moving jobs: a ranged read and placing one file into an export folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reply.h"
#include "base/sys.h"
#include "commands/range_read.h"

namespace vantrel {

// The most read_file_range reserves before reading; larger ranges grow the buffer as they come.
inline constexpr std::uint64_t kReadRangePreallocLimit = 0x4000000;

inline constexpr std::string_view kSameEntryText = "the export target is the source file itself; nothing was changed";

// Up to len bytes of path from start on; fewer at the end of the file.
Result<Bytes> read_file_range(const std::string& path, std::uint64_t start, std::uint64_t len);

// The same for a range already opened with that start and len.
Result<Bytes> read_opened_range(RangeRead& range, std::uint64_t start, std::uint64_t len);

// One export_file call's arguments.
struct ExportCall {
  std::string src, dest_dir, name, mode;
  std::optional<std::string> root;  // the folder the person chose
  std::string run;                  // names the export run the call belongs to; may be empty
};

// Puts src into destDir under name: a hard link when mode is exactly "link" and linking works,
// else a copy. Returns "linked" or "copied". A name longer than the folder takes is cut to fit
// (fit_name; within a run, kept apart from the others cut in that folder). A copy is written
// under a temporary name and renamed into place once whole, so a failure leaves no part of a
// file under the name, and whatever stood there before stays until then (a link itself is
// replaced, never what it leads to). With root, destDir is reached through the run's open
// folders (ExportRun); a failure ends the run.
Result<std::string> place_export_file(const ExportCall& call);

// The link half of place_export_file, for a caller that runs it where a copy would be too slow:
// "linked" or the failure, or nothing when only a copy can place the file (mode is not "link",
// or the link cannot be made). place_export_file then finishes the call.
Result<std::optional<std::string>> link_export_file(const ExportCall& call);

}  // namespace vantrel
