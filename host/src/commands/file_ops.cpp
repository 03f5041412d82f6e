// The byte-moving jobs: a ranged read, and a file linked or copied into an export folder.
#include "commands/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "commands/range_read.h"
#include "commands/write_folder.h"

namespace vantrel {

namespace {

// errno values with which a clone or an in-kernel copy says "not here", not "failed".
bool is_unsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS;
}

Result<void> copy_data(int in, int out) {
  bool in_kernel = true;
  std::uint64_t copied = 0;
  while (in_kernel) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return {};
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (copied != 0 || !is_unsupported(errno)) return fail(errno_text());
    in_kernel = false;
  }
  constexpr std::size_t kChunk = 1 << 17;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(in, buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) return {};
    if (Result<void> written = write_all(out, buf.get(), static_cast<std::size_t>(n)); !written) return written;
  }
}

// Attributes the target's file system or our privileges do not allow are left behind.
bool xattr_not_allowed(int err) { return err == ENOTSUP || err == EPERM || err == EACCES; }

// An access list sets the mode's bits as it lands, which can take away the owner's write
// permission that setting user.* attributes needs; such lists go last.
bool is_access_list(std::string_view key) {
  return key == "system.posix_acl_access" || key == "system.posix_acl_default";
}

Result<void> copy_xattrs(int in, int out) {
  std::vector<char> names;
  for (;;) {
    ssize_t size = ::flistxattr(in, nullptr, 0);
    if (size < 0) return xattr_not_allowed(errno) ? Result<void>() : fail(errno_text());
    if (size == 0) return {};
    names.resize(static_cast<std::size_t>(size));
    size = ::flistxattr(in, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) return fail(errno_text());  // ERANGE: the list grew meanwhile
  }
  std::vector<const char*> keys;
  for (std::size_t i = 0; i < names.size(); i += std::char_traits<char>::length(&names[i]) + 1)
    keys.push_back(&names[i]);
  std::stable_partition(keys.begin(), keys.end(), [](const char* key) { return !is_access_list(key); });
  std::vector<char> value(65536);  // the largest value Linux stores
  for (const char* key : keys) {
    ssize_t len = ::fgetxattr(in, key, value.data(), value.size());
    if (len < 0) {
      if (errno == ENODATA || xattr_not_allowed(errno)) continue;
      return fail(errno_text());
    }
    if (::fsetxattr(out, key, value.data(), static_cast<std::size_t>(len), 0) != 0 && !xattr_not_allowed(errno))
      return fail(errno_text());
  }
  return {};
}

// Copies src into a new entry name of dir; an entry already there fails the copy.
Result<void> copy_file(const std::string& src, int dir, const std::string& name) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(errno_text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularSourceText);
  // Owner-writable until the end: without root's privileges, user.* attributes can only be set
  // on a file its owner may write.
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (out.get() < 0) return fail(errno_text());
  struct stat out_st;
  if (::fstat(out.get(), &out_st) != 0) return fail(errno_text());
  if (!(out_st.st_mode & S_IWUSR) && ::fchmod(out.get(), S_IRUSR | S_IWUSR) != 0) return fail(errno_text());
  // A clone shares the data blocks where the file system can; otherwise copy them.
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
    if (!is_unsupported(errno)) return fail(errno_text());
    if (Result<void> copied = copy_data(in.get(), out.get()); !copied) return copied;
  }
  // Attributes while the file is still writable, then the permissions (after the data, which may
  // clear set-id bits, and after any access list, whose mask they set), and the times last,
  // since every change above touches them.
  if (Result<void> copied = copy_xattrs(in.get(), out.get()); !copied) return copied;
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(errno_text());
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return fail(errno_text());
  if (out.close() != 0 && errno != EINTR) return fail(errno_text());
  return {};
}

// Whether removing the entry name of dir would remove the entry that src names, or the one its
// links lead to. Hard links elsewhere share the inode but are other entries.
bool is_source_entry(const std::string& src, int dir, const std::string& name) {
  struct stat t;
  if (::fstatat(dir, name.c_str(), &t, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::string candidates[2] = {src, {}};
  if (char* real = ::realpath(src.c_str(), nullptr)) {
    candidates[1] = real;
    std::free(real);
  }
  for (const std::string& c : candidates) {
    struct stat s, c_dir, t_dir;
    if (c.empty() || ::lstat(c.c_str(), &s) != 0 || s.st_dev != t.st_dev || s.st_ino != t.st_ino) continue;
    if (t.st_nlink <= 1) return true;  // the inode has just this one entry
    const std::string c_parent = parent_path(c).value_or("/");
    if (last_component(c) == name && ::stat(c_parent.empty() ? "." : c_parent.c_str(), &c_dir) == 0 &&
        ::fstat(dir, &t_dir) == 0 && c_dir.st_dev == t_dir.st_dev && c_dir.st_ino == t_dir.st_ino)
      return true;
  }
  return false;
}

}  // namespace

namespace {

// What a stream gives from start on (a pipe, a device, a folder, a file of /proc), as it comes.
Result<Bytes> read_stream(int fd, std::uint64_t start, std::uint64_t len) {
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(errno_text());
  Bytes buf;
  if (len > 0) buf.reserve(static_cast<std::size_t>(std::min(len, kReadRangePreallocLimit)));
  std::uint64_t got = 0;
  while (got < len) {
    if (buf.size() == buf.capacity()) buf.reserve(static_cast<std::size_t>(std::min(len, got * 2)));
    // Zero only a little more than has arrived, so a short stream read with a large len stays cheap.
    // The system also refuses a read that would end past the largest signed offset; a step of
    // 0 there reads nothing and ends the loop.
    std::uint64_t step =
        std::min({len - got, static_cast<std::uint64_t>(buf.capacity()) - got, std::max<std::uint64_t>(got, 1 << 16),
                  static_cast<std::uint64_t>(INT64_MAX) - start - got});
    buf.resize(static_cast<std::size_t>(got + step));
    ssize_t n = ::read(fd, buf.data() + got, static_cast<std::size_t>(step));
    if (n < 0) {
      if (errno == EINTR) {
        buf.resize(static_cast<std::size_t>(got));
        continue;
      }
      return fail(errno_text());
    }
    got += static_cast<std::uint64_t>(n);
    buf.resize(static_cast<std::size_t>(got));
    if (n == 0) break;
  }
  return buf;
}

}  // namespace

Result<Bytes> read_file_range(const std::string& path, std::uint64_t start, std::uint64_t len) {
  auto opened = RangeRead::open(path, start, len);
  if (!opened.ok()) return opened.failure();
  return read_opened_range(opened.value(), start, len);
}

Result<Bytes> read_opened_range(RangeRead& range, std::uint64_t start, std::uint64_t len) {
  if (!range.regular()) return read_stream(range.fd(), start, len);
  // A regular file is measured first, so the buffer is never larger than what the file holds.
  Bytes buf(static_cast<std::size_t>(range.size()));
  auto got = range.into(buf.data());
  if (!got.ok()) return got.failure();
  buf.resize(static_cast<std::size_t>(got.value()));
  return buf;
}

Result<std::string> place_export_file(const std::string& src, const std::string& dest_dir, const std::string& name,
                                      const std::string& mode, const std::optional<std::string>& root) {
  Result<Fd> opened = open_write_folder(dest_dir, root);
  if (!opened.ok()) return opened.failure();
  if (has_nul(src) || has_nul(name)) return fail(kNulPathText);
  Fd dir = std::move(opened.value());
  // The page passes a plain name; one with folders in it is placed in the last of them.
  std::string leaf = name;
  if (name.find('/') != std::string::npos) {
    const std::string target = join_path(dest_dir, name);
    Result<Fd> inner = open_write_folder(parent_path(target).value_or(""), root);
    if (!inner.ok()) return inner.failure();
    dir = std::move(inner.value());
    leaf = std::string(last_component(target));
  }
  // What removing a folder entry would say.
  if (leaf.empty() || leaf == "." || leaf == "..") return fail(system_error_text(EISDIR));
  // Replacing the target would delete the very file to be exported.
  if (is_source_entry(src, dir.get(), leaf)) return fail(kSameEntryText);
  if (Result<void> cleared = clear_entry(dir.get(), leaf); !cleared) return cleared.failure();
  if (mode == "link" && ::linkat(AT_FDCWD, src.c_str(), dir.get(), leaf.c_str(), 0) == 0) return std::string("linked");
  if (Result<void> copied = copy_file(src, dir.get(), leaf); !copied) return copied.failure();
  return std::string("copied");
}

}  // namespace vantrel
