#pragma once
// Where the export writes: a folder opened to create entries in, the taking over of a name in it,
// the temporary files a write goes through, and names fitted to the file system's limit. Below
// the folder the person chose, nothing is reached through a link.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sys.h"

namespace vantrel {

// Opens folder (made when missing) to create entries in. Without root it is made like make_dirs
// and opened following links. With root, folder must lie inside root, compared by components;
// root must exist and is followed when it is a link, but every folder below it is opened without
// following links (and made when missing), and a link there fails the call with
// link_in_export_text.
Result<Fd> open_write_folder(const std::string& folder, const std::optional<std::string>& root);

// The folder the person chose, opened following a link there. Missing, it fails with
// chosen_folder_gone_text.
Result<Fd> open_chosen_folder(const std::string& root);

// The named components of folder below root, or the failure outside_root_text when folder is not
// inside root. They point into folder.
Result<std::vector<std::string_view>> components_below(const std::string& folder, const std::string& root);

// Opens the folder name of dir without following a link, made first when missing. at is the
// path it stands for, for the failure texts; last says whether it is the last folder asked for
// (a file in its place "exists"; one on the way is "not a directory", as make_dirs words it).
Result<Fd> open_folder_below(int dir, const std::string& name, const std::string& at, bool last);

// Removes the entry name of dir, whatever it is: a link goes, and what it leads to stays. A
// folder there fails with the system error text; no entry is fine.
Result<void> clear_entry(int dir, const std::string& name);

std::string link_in_export_text(std::string_view path);
std::string outside_root_text(std::string_view folder, std::string_view root);
std::string chosen_folder_gone_text(std::string_view root);

// A file being written under a hidden name until it is whole. The writer holds a lock on it while
// it lives, so that a later clean-up can tell a file still being written from one left behind by
// a process that ended.
struct TempFile {
  Fd fd;
  std::string name;
};

// Creates a new temporary file in dir with mode (less the umask), locked.
Result<TempFile> create_temp_file(int dir, mode_t mode);

// Makes a new hard link to src in dir under a temporary name and gives that name.
Result<std::string> link_as_temp_file(const std::string& src, int dir);

// Whether name is one that create_temp_file gives.
bool is_temp_name(std::string_view name);

// Removes the temporary files in dir that no living writer holds: what an interrupted write
// left. Anything else is left alone. Failures are ignored; the next run tries again.
void remove_stale_temp_files(int dir);

// The longest file name dir takes, in bytes.
std::size_t longest_name(int dir);

// name when it has at most limit bytes; else name cut to fit: the extension kept, the rest cut
// at the end on a character boundary (a byte that is no part of a UTF-8 character counts as
// one), and mark put between the two. A name whose extension does not fit beside the mark is cut
// as a whole.
std::string fit_name(std::string_view name, std::size_t limit, std::string_view mark = {});

}  // namespace vantrel
