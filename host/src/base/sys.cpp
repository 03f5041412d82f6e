// The core's low-level helpers: failure texts, the descriptor owner, writes, numbers and paths.
#include "base/sys.h"

#include <unistd.h>

#include <cstring>
#include <limits>

namespace vantrel {

std::string system_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // Example: ENOENT gives "No such file or directory (os error 2)".
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

int Fd::close() {
  int r = ::close(fd_);
  // The descriptor is forgotten even if close fails, so the destructor never closes it a second
  // time.
  fd_ = -1;
  return r;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    // A write of zero bytes with no error would otherwise loop forever.
    if (n == 0) return fail(kShortWriteText);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(ch - '0');
    // v * 10 + d fits exactly when v <= (max - d) / 10. For example, "18446744073709551616" is
    // refused here instead of wrapping.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // No slash is added after an empty dir, so join_path("", "a") gives "a".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  // Example: "a/b/" is trimmed to "a/b", which gives "b"; "/" stays "/" because trimming keeps one
  // character.
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  // A relative name with no slash has the empty parent; only the root and empty text have no
  // parent at all.
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // For "/a" the text before the slash is empty, so the parent is the root.
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

}  // namespace vantrel
