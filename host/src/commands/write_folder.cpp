// Opening the export's folders for writing without following links below the chosen folder; the
// temporary files a write goes through; names fitted to the file system.
#include "commands/write_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>

#include "base/path_text.h"
#include "commands/immediate.h"

namespace vantrel {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Hidden, recognisable, and short enough for any folder: ".vantrel-" and 16 hex digits.
constexpr std::string_view kTempPrefix = ".vantrel-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 16;

// Names taken by other writers before one is free: past this many, something else is wrong.
constexpr int kTempNameTries = 100;

// The most bytes after the last dot that still count as an extension worth keeping.
constexpr std::size_t kLongestExtension = 32;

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

std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*s%016llx%.*s", static_cast<int>(kTempPrefix.size()), kTempPrefix.data(),
                static_cast<unsigned long long>(random() ^ counter.fetch_add(1, std::memory_order_relaxed)),
                static_cast<int>(kTempSuffix.size()), kTempSuffix.data());
  return buf;
}

// Whether a writer still holds the temporary file name of dir. One that cannot be opened to ask
// (its permissions already set to the source's) is taken as left behind.
bool still_written(int dir, const char* name) {
  Fd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.get() < 0) return false;
  return ::flock(f.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The bytes of the character that starts at s[i]: a whole UTF-8 sequence, or one stray byte.
std::size_t character_at(std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  const std::size_t n = utf8_sequence(s, i, bad);
  return n ? n : 1;
}

// The longest start of s with at most limit bytes that ends on a character boundary.
std::string_view cut_to(std::string_view s, std::size_t limit) {
  std::size_t end = 0;
  while (end < s.size()) {
    const std::size_t next = end + character_at(s, end);
    if (next > limit) break;
    end = next;
  }
  return s.substr(0, end);
}

}  // namespace

std::string link_in_export_text(std::string_view path) {
  return std::string(path) + " is a link; the export writes only into real folders inside the folder you chose";
}

std::string outside_root_text(std::string_view folder, std::string_view root) {
  return std::string(folder) + " is not inside the folder you chose (" + std::string(root) +
         "); the export writes only inside it";
}

std::string chosen_folder_gone_text(std::string_view root) {
  return "the folder you chose (" + std::string(root) +
         ") is no longer there: it was moved, removed or its drive went away";
}

Result<Fd> open_chosen_folder(const std::string& root) {
  if (has_nul(root)) return fail(kNulPathText);
  Fd dir = open_followed(root);
  if (dir.get() < 0) return fail(errno == ENOENT ? chosen_folder_gone_text(root) : errno_text());
  return dir;
}

Result<std::vector<std::string_view>> components_below(const std::string& folder, const std::string& root) {
  const std::vector<std::string_view> top = components(root);
  std::vector<std::string_view> all = components(folder);
  const bool absolute = !root.empty() && root.front() == '/';
  bool inside = absolute == (!folder.empty() && folder.front() == '/') && all.size() >= top.size();
  for (std::size_t i = 0; inside && i < all.size(); ++i) inside = i < top.size() ? all[i] == top[i] : all[i] != "..";
  if (!inside) return fail(outside_root_text(folder, root));
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(top.size()));
  return all;
}

Result<Fd> open_folder_below(int dir, const std::string& name, const std::string& at, bool last) {
  Fd next(::openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (next.get() < 0 && errno == ENOENT) {
    if (::mkdirat(dir, name.c_str(), kNewFolderMode) != 0 && errno != EEXIST) return fail(errno_text());
    next = Fd(::openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW));
  }
  if (next.get() < 0) {
    const int err = errno;
    if (is_link(dir, name)) return fail(link_in_export_text(at));
    return fail(system_error_text(err == ENOTDIR && last ? EEXIST : err));
  }
  return next;
}

Result<Fd> open_write_folder(const std::string& folder, const std::optional<std::string>& root) {
  if (has_nul(folder) || (root && has_nul(*root))) return fail(kNulPathText);
  if (!root) {
    if (Result<void> made = make_dirs(folder); !made) return made.failure();
    Fd dir = open_followed(folder);
    if (dir.get() < 0) return fail(errno_text());
    return dir;
  }
  auto below = components_below(folder, *root);
  if (!below.ok()) return below.failure();
  Result<Fd> dir = open_chosen_folder(*root);
  if (!dir.ok()) return dir;
  std::string at = *root;
  for (std::size_t i = 0; i < below->size(); ++i) {
    const std::string name((*below)[i]);
    at = join_path(at, name);
    Result<Fd> next = open_folder_below(dir->get(), name, at, i + 1 == below->size());
    if (!next.ok()) return next;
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

Result<TempFile> create_temp_file(int dir, mode_t mode) {
  for (int tries = 0;; ++tries) {
    TempFile t{Fd(), temp_name()};
    t.fd = Fd(::openat(dir, t.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (t.fd.get() < 0) {
      if (errno != EEXIST || tries == kTempNameTries) return fail(errno_text());
      continue;
    }
    // A file system without locks cannot tell a living writer from a dead one either way.
    (void)::flock(t.fd.get(), LOCK_EX | LOCK_NB);
    return t;
  }
}

Result<std::string> link_as_temp_file(const std::string& src, int dir) {
  for (int tries = 0;; ++tries) {
    std::string name = temp_name();
    if (::linkat(AT_FDCWD, src.c_str(), dir, name.c_str(), 0) == 0) return name;
    if (errno != EEXIST || tries == kTempNameTries) return fail(errno_text());
  }
}

bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  for (char c : name.substr(kTempPrefix.size(), kTempDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void remove_stale_temp_files(int dir) {
  // The folder may be held by path only; listing needs it opened for reading.
  Fd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return;
  DIR* d = ::fdopendir(listing.get());
  if (!d) return;
  listing.release();
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && is_temp_name(e->d_name) && !still_written(dir, e->d_name))
      stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir, name.c_str(), 0);
  }
}

std::size_t longest_name(int dir) {
  struct statfs fs;
  if (::fstatfs(dir, &fs) == 0 && fs.f_namelen > 0 && fs.f_namelen < NAME_MAX) return fs.f_namelen;
  return NAME_MAX;
}

std::string fit_name(std::string_view name, std::size_t limit, std::string_view mark) {
  if (name.size() <= limit) return std::string(name);
  if (mark.size() >= limit) mark = {};
  const std::size_t dot = name.rfind('.');
  std::string_view ext;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kLongestExtension &&
      name.size() - dot + mark.size() < limit) {
    ext = name.substr(dot);
    name = name.substr(0, dot);
  }
  std::string out(cut_to(name, limit - ext.size() - mark.size()));
  out += mark;
  out += ext;
  return out;
}

}  // namespace vantrel
