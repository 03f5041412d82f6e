/*
 * Implements the shared helpers declared in the header: failure text from error numbers, closing
 * the owned descriptor, writing a buffer in full, and path splitting and joining done on the text
 * alone, without asking the file system.
 */
#include "commands/sys.h"

#include <unistd.h>

#include <cstring>

namespace vantrel {

std::string system_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

// Sets fd_ to -1 even when close fails, so the destructor never closes that number a second time.
int Fd::close() {
  int r = ::close(fd_);
  fd_ = -1;
  return r;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

MaybeError write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text();
    }
    // A write that takes no bytes would loop forever, so it ends with the fixed short-write text.
    if (n == 0) return std::string(kShortWriteText);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // An empty dir yields name alone: ("", "a") gives "a", while ("/", "a") gives "/a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // A lone "/" stays whole here instead of becoming the empty text after its slash.
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  // A single relative component such as "a" has the current folder as parent, returned as "".
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // "/a" leaves nothing before its slash, which stands for the root.
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

}  // namespace vantrel
