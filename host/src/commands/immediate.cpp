#include "commands/immediate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace vantrel {

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

MaybeError make_dirs_from(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return std::nullopt;
    return system_error_text(err);
  }
  std::optional<std::string> parent = parent_path(path);
  if (!parent) return system_error_text(err);
  if (MaybeError failed = make_dirs_from(*parent)) return failed;
  if (::mkdir(path.c_str(), 0777) == 0) return std::nullopt;
  err = errno;
  // Another caller may have made it in between.
  if (is_dir(path)) return std::nullopt;
  return system_error_text(err);
}

}  // namespace

MaybeError make_dirs(const std::string& path) {
  if (has_nul(path)) return std::string(kNulPathText);
  return make_dirs_from(path);
}

MaybeError write_text_file(const std::string& path, const std::string& contents) {
  if (has_nul(path)) return std::string(kNulPathText);
  std::optional<std::string> parent = parent_path(path);
  if (parent && !parent->empty()) {
    if (MaybeError failed = make_dirs_from(*parent)) return failed;
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text();
  MaybeError failed = write_all(fd, contents.data(), contents.size());
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = errno_text();
  return failed;
}

bool folder_exists(const std::string& path) { return !has_nul(path) && is_dir(path); }

MaybeError open_in_file_manager(const std::string& path) {
  if (has_nul(path)) return std::string(kNulPathText);
  static const char kOpener[] = "xdg-open";
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int err = ::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (err != 0) return system_error_text(err);
  // Never read its status, but collect it so the finished opener does not linger as a zombie.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The opener runs all the same; only its exit status stays uncollected.
  }
  return std::nullopt;
}

}  // namespace vantrel
