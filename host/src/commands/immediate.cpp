// The bodies of the commands answered at once: folders, a text file, a look, the file manager.
#include "commands/immediate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/export_run.h"
#include "commands/write_folder.h"

extern char** environ;

namespace vantrel {

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> make_dirs_from(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), kNewFolderMode) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return fail(system_error_text(err));
  }
  std::optional<std::string> parent = parent_path(path);
  if (!parent) return fail(system_error_text(err));
  if (Result<void> made = make_dirs_from(*parent); !made) return made;
  if (::mkdir(path.c_str(), kNewFolderMode) == 0) return {};
  err = errno;
  // Another caller may have made it in between.
  if (is_dir(path)) return {};
  return fail(system_error_text(err));
}

// Writes contents as the whole file leaf of dir through a temporary file in temp_dir, renamed
// over leaf once written. A file standing there keeps its mode, and one the caller may not write
// is refused, as opening it for writing would be.
Result<void> replace_file(int dir, int temp_dir, const std::string& leaf, const std::string& contents) {
  struct stat st;
  const bool replacing = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
  const bool keep_mode = replacing && S_ISREG(st.st_mode);
  if (keep_mode && ::faccessat(dir, leaf.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno_text());
  auto temp = create_temp_file(temp_dir, keep_mode ? (S_IRUSR | S_IWUSR) : kNewFileMode);
  if (!temp.ok()) return temp.failure();
  Result<void> written = write_all(temp->fd.get(), contents.data(), contents.size());
  if (written && keep_mode && ::fchmod(temp->fd.get(), st.st_mode & 07777) != 0) written = fail(errno_text());
  if (written && ::renameat(temp_dir, temp->name.c_str(), dir, leaf.c_str()) != 0) written = fail(errno_text());
  if (!written) {
    ::unlinkat(temp_dir, temp->name.c_str(), 0);
    return written;
  }
  // A close that fails (a network file system's late write error) leaves a file that may not be whole.
  if (temp->fd.close() != 0 && errno != EINTR) {
    written = fail(errno_text());
    ::unlinkat(dir, leaf.c_str(), 0);
  }
  return written;
}

// The last component of path, or the failure that opening it for writing would give.
Result<std::string> file_leaf(const std::string& path) {
  if (has_nul(path)) return fail(kNulPathText);
  if (path.empty()) return fail(system_error_text(ENOENT));
  std::string leaf(last_component(path));
  // What opening a folder for writing would say.
  if (path.back() == '/' || leaf == "." || leaf == "..") return fail(system_error_text(EISDIR));
  return leaf;
}

}  // namespace

Result<void> make_dirs(const std::string& path) {
  if (has_nul(path)) return fail(kNulPathText);
  return make_dirs_from(path);
}

Result<void> write_text_file(const std::string& path, const std::string& contents,
                             const std::optional<std::string>& root, const std::string& run) {
  auto written = [&]() -> Result<void> {
    auto leaf = file_leaf(path);
    if (!leaf.ok()) return leaf.failure();
    const std::string parent = parent_path(path).value_or("");
    if (root) {
      auto opened = export_run_for(*root, run);
      if (!opened.ok()) return opened.failure();
      ExportRun& r = *opened.value();
      std::lock_guard lock(r.mutex());
      auto folder = r.folder(parent);
      if (!folder.ok()) return folder.failure();
      return replace_file(folder->fd, folder->temp_fd, leaf.value(), contents);
    }
    Result<Fd> dir = open_write_folder(parent, std::nullopt);
    if (!dir.ok()) return dir.failure();
    return replace_file(dir->get(), dir->get(), leaf.value(), contents);
  }();
  if (root) end_export_run(run);
  return written;
}

Result<void> save_text_file(const std::string& path, const std::string& contents) {
  auto leaf = file_leaf(path);
  if (!leaf.ok()) return leaf.failure();
  const std::string parent = parent_path(path).value_or("");
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno_text());
  return replace_file(dir.get(), dir.get(), leaf.value(), contents);
}

bool folder_exists(const std::string& path) { return !has_nul(path) && is_dir(path); }

std::string opener_failure_text(int status) {
  if (WIFSIGNALED(status))
    return "the desktop's opener (xdg-open) was stopped by signal " + std::to_string(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The opener's own documented statuses.
  const char* why = code == 1   ? ": it did not understand the call"
                    : code == 2 ? ": the folder was not found"
                    : code == 3 ? ": a program it needs is missing"
                    : code == 4 ? ": the action failed"
                                : "";
  return "the desktop's opener (xdg-open) failed with exit status " + std::to_string(code) + why;
}

Result<void> open_in_file_manager(const std::string& path, int wait_ms) {
  if (has_nul(path)) return fail(kNulPathText);
  static const char kOpener[] = "xdg-open";
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int err = ::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (err != 0) return fail(system_error_text(err));
  constexpr int kStepMs = 10;
  for (int waited = 0;; waited += kStepMs) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status == 0 ? Result<void>() : fail(opener_failure_text(status));
    if (ended < 0 && errno != EINTR) return {};  // collected elsewhere: nothing to tell
    if (waited >= wait_ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  // Still running: it shows the folder itself. Collect it later so it does not linger as a zombie.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The opener runs all the same; only its exit status stays uncollected.
  }
  return {};
}

}  // namespace vantrel
