// The bodies of the commands answered at once: folders, a text file, a look, the file manager.
#include "commands/immediate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "commands/write_folder.h"

extern char** environ;

namespace vantrel {

namespace {

// Names taken by other writers before one is free: past this many, something else is wrong.
constexpr int kTempNameTries = 100;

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

// A name for the file written before it is renamed into place; hidden, and short enough for
// any folder.
std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  char buf[48];
  std::snprintf(buf, sizeof buf, ".vantrel-%016llx.tmp",
                static_cast<unsigned long long>(random() ^ counter.fetch_add(1, std::memory_order_relaxed)));
  return buf;
}

}  // namespace

Result<void> make_dirs(const std::string& path) {
  if (has_nul(path)) return fail(kNulPathText);
  return make_dirs_from(path);
}

Result<void> write_text_file(const std::string& path, const std::string& contents,
                             const std::optional<std::string>& root) {
  if (has_nul(path)) return fail(kNulPathText);
  if (path.empty()) return fail(system_error_text(ENOENT));
  const std::string leaf(last_component(path));
  // What opening a folder for writing would say.
  if (path.back() == '/' || leaf == "." || leaf == "..") return fail(system_error_text(EISDIR));
  Result<Fd> dir = open_write_folder(parent_path(path).value_or(""), root);
  if (!dir.ok()) return dir.failure();
  const int at = dir.value().get();

  std::string temp;
  Fd out;
  for (int tries = 0; out.get() < 0; ++tries) {
    temp = temp_name();
    out = Fd(::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    if (out.get() < 0 && (errno != EEXIST || tries == kTempNameTries)) return fail(errno_text());
  }
  Result<void> written = write_all(out.get(), contents.data(), contents.size());
  if (out.close() != 0 && written && errno != EINTR) written = fail(errno_text());
  if (written && ::renameat(at, temp.c_str(), at, leaf.c_str()) != 0) written = fail(errno_text());
  if (!written) ::unlinkat(at, temp.c_str(), 0);
  return written;
}

bool folder_exists(const std::string& path) { return !has_nul(path) && is_dir(path); }

Result<void> open_in_file_manager(const std::string& path) {
  if (has_nul(path)) return fail(kNulPathText);
  static const char kOpener[] = "xdg-open";
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int err = ::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (err != 0) return fail(system_error_text(err));
  // Never read its status, but collect it so the finished opener does not linger as a zombie.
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
