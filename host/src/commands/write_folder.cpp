// Opening the export's folders for writing without following links below the chosen folder.
#include "commands/write_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "commands/immediate.h"

namespace vantrel {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The named parts of a path; "." and empty parts name nothing.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

Fd open_followed(const std::string& folder) { return Fd(::open(folder.empty() ? "." : folder.c_str(), kFolderFlags)); }

bool is_link(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string link_in_export_text(std::string_view path) {
  return std::string(path) + " is a link; the export writes only into real folders inside the folder you chose";
}

std::string outside_root_text(std::string_view folder, std::string_view root) {
  return std::string(folder) + " is not inside the folder you chose (" + std::string(root) +
         "); the export writes only inside it";
}

Result<Fd> open_write_folder(const std::string& folder, const std::optional<std::string>& root) {
  if (has_nul(folder) || (root && has_nul(*root))) return fail(kNulPathText);
  if (!root) {
    if (Result<void> made = make_dirs(folder); !made) return made.failure();
    Fd dir = open_followed(folder);
    if (dir.get() < 0) return fail(errno_text());
    return dir;
  }

  const std::vector<std::string_view> top = components(*root), below_all = components(folder);
  const bool absolute = !root->empty() && root->front() == '/';
  bool inside = absolute == (!folder.empty() && folder.front() == '/') && below_all.size() >= top.size();
  for (std::size_t i = 0; inside && i < below_all.size(); ++i)
    inside = i < top.size() ? below_all[i] == top[i] : below_all[i] != "..";
  if (!inside) return fail(outside_root_text(folder, *root));

  // The chosen folder itself may be a link, or missing.
  Fd dir = open_followed(*root);
  if (dir.get() < 0 && errno == ENOENT) {
    if (Result<void> made = make_dirs(*root); !made) return made.failure();
    dir = open_followed(*root);
  }
  if (dir.get() < 0) return fail(errno_text());
  std::string at = *root;
  for (std::size_t i = top.size(); i < below_all.size(); ++i) {
    const std::string name(below_all[i]);
    at = join_path(at, name);
    Fd next(::openat(dir.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (next.get() < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), name.c_str(), kNewFolderMode) != 0 && errno != EEXIST) return fail(errno_text());
      next = Fd(::openat(dir.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (next.get() < 0) {
      const int err = errno;
      if (is_link(dir.get(), name)) return fail(link_in_export_text(at));
      // As make_dirs words it: a file where the last folder goes "exists"; one on the way is
      // "not a directory".
      const bool last = i + 1 == below_all.size();
      return fail(system_error_text(err == ENOTDIR && last ? EEXIST : err));
    }
    dir = std::move(next);
  }
  return dir;
}

Result<void> clear_entry(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(errno_text());
  return {};
}

}  // namespace vantrel
