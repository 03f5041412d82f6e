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
  using R = Result<Fd>;
  if (has_nul(folder) || (root && has_nul(*root))) return R::failure(std::string(kNulPathText));
  if (!root) {
    if (MaybeError failed = make_dirs(folder)) return R::failure(*failed);
    Fd dir = open_followed(folder);
    if (dir.get() < 0) return R::failure(errno_text());
    return dir;
  }

  const std::vector<std::string_view> top = components(*root), below_all = components(folder);
  const bool absolute = !root->empty() && root->front() == '/';
  bool inside = absolute == (!folder.empty() && folder.front() == '/') && below_all.size() >= top.size();
  for (std::size_t i = 0; inside && i < below_all.size(); ++i)
    inside = i < top.size() ? below_all[i] == top[i] : below_all[i] != "..";
  if (!inside) return R::failure(outside_root_text(folder, *root));

  // The chosen folder itself may be a link, or missing.
  Fd dir = open_followed(*root);
  if (dir.get() < 0 && errno == ENOENT) {
    if (MaybeError failed = make_dirs(*root)) return R::failure(*failed);
    dir = open_followed(*root);
  }
  if (dir.get() < 0) return R::failure(errno_text());
  std::string at = *root;
  for (std::size_t i = top.size(); i < below_all.size(); ++i) {
    const std::string name(below_all[i]);
    at = join_path(at, name);
    Fd next(::openat(dir.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (next.get() < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return R::failure(errno_text());
      next = Fd(::openat(dir.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    if (next.get() < 0) {
      const int err = errno;
      if (is_link(dir.get(), name)) return R::failure(link_in_export_text(at));
      // As make_dirs words it: a file where the last folder goes "exists"; one on the way is
      // "not a directory".
      const bool last = i + 1 == below_all.size();
      return R::failure(system_error_text(err == ENOTDIR && last ? EEXIST : err));
    }
    dir = std::move(next);
  }
  return dir;
}

MaybeError clear_entry(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (::unlinkat(dir, name.c_str(), 0) != 0) return errno_text();
  return std::nullopt;
}

}  // namespace vantrel
