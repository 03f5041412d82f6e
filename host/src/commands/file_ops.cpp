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
#include <mutex>

#include "commands/export_run.h"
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

// Copies src into the new file out, made for it (owner-writable until the end: without root's
// privileges, user.* attributes can only be set on a file its owner may write).
Result<void> copy_contents(int in, const struct stat& st, int out) {
  struct stat out_st;
  if (::fstat(out, &out_st) != 0) return fail(errno_text());
  if (!(out_st.st_mode & S_IWUSR) && ::fchmod(out, S_IRUSR | S_IWUSR) != 0) return fail(errno_text());
  // A clone shares the data blocks where the file system can; otherwise copy them.
  if (::ioctl(out, FICLONE, in) != 0) {
    if (!is_unsupported(errno)) return fail(errno_text());
    if (Result<void> copied = copy_data(in, out); !copied) return copied;
  }
  // Attributes while the file is still writable, then the permissions (after the data, which may
  // clear set-id bits, and after any access list, whose mask they set), and the times last,
  // since every change above touches them.
  if (Result<void> copied = copy_xattrs(in, out); !copied) return copied;
  if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno_text());
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return fail(errno_text());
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
  // The system takes the position as a signed 64-bit offset: nothing can be read from past it.
  if (start > static_cast<std::uint64_t>(INT64_MAX)) return Bytes();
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

namespace {

// Where one call places its file: the folder, the folder its copy is written in first, and the
// name. Holds the run (and its lock) or the folder it opened until the call is done.
struct Destination {
  std::shared_ptr<ExportRun> run;
  std::unique_lock<std::mutex> lock;
  Fd own;
  int dir = -1, temp_dir = -1;
  std::string leaf;
};

Result<Destination> reach(const ExportCall& c) {
  if (has_nul(c.src) || has_nul(c.name)) return fail(kNulPathText);
  // The page passes a plain name; one with folders in it is placed in the last of them.
  std::string folder = c.dest_dir, leaf = c.name;
  if (c.name.find('/') != std::string::npos) {
    const std::string target = join_path(c.dest_dir, c.name);
    folder = parent_path(target).value_or("");
    leaf = std::string(last_component(target));
  }
  Destination d;
  if (c.root) {
    auto run = export_run_for(*c.root, c.run);
    if (!run.ok()) return run.failure();
    d.run = std::move(run.value());
    d.lock = std::unique_lock(d.run->mutex());
    auto f = d.run->folder(folder);
    if (!f.ok()) return f.failure();
    d.dir = f->fd;
    d.temp_dir = f->temp_fd;
  } else {
    auto f = open_write_folder(folder, std::nullopt);
    if (!f.ok()) return f.failure();
    d.own = std::move(f.value());
    d.dir = d.temp_dir = d.own.get();
  }
  // What removing a folder entry would say.
  if (leaf.empty() || leaf == "." || leaf == "..") return fail(system_error_text(EISDIR));
  d.leaf = d.run ? d.run->fitted_name(leaf) : fit_name(leaf, longest_name(d.dir));
  return d;
}

Result<std::optional<std::string>> link_into(const std::string& src, const Destination& d) {
  if (::linkat(AT_FDCWD, src.c_str(), d.dir, d.leaf.c_str(), 0) == 0) return std::optional<std::string>("linked");
  // Any failure but a name already taken (another volume, no links there, no permission, a
  // missing source) leaves the file to the copy.
  if (errno != EEXIST) return std::optional<std::string>();
  // Replacing the target would delete the very file to be exported.
  if (is_source_entry(src, d.dir, d.leaf)) return fail(kSameEntryText);
  // Linked under a temporary name and renamed over the old entry, which stays until then.
  auto temp = link_as_temp_file(src, d.temp_dir);
  if (!temp.ok()) return std::optional<std::string>();
  const bool renamed = ::renameat(d.temp_dir, temp->c_str(), d.dir, d.leaf.c_str()) == 0;
  const int err = errno;
  // Gone once renamed; still there when the old entry was already a link of the same file, which
  // a rename leaves as it is, or when the rename failed.
  ::unlinkat(d.temp_dir, temp->c_str(), 0);
  if (!renamed) return fail(system_error_text(err));
  return std::optional<std::string>("linked");
}

// Copies src under a temporary name, then renames it into place. The temporary file is locked
// until then, so a clean-up running meanwhile leaves it alone.
Result<void> copy_into(const std::string& src, const Destination& d) {
  if (is_source_entry(src, d.dir, d.leaf)) return fail(kSameEntryText);
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(errno_text());
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularSourceText);
  auto temp = create_temp_file(d.temp_dir, S_IRUSR | S_IWUSR);
  if (!temp.ok()) return temp.failure();
  Result<void> done = copy_contents(in.get(), st, temp->fd.get());
  if (done && ::renameat(d.temp_dir, temp->name.c_str(), d.dir, d.leaf.c_str()) != 0) done = fail(errno_text());
  if (!done) {
    ::unlinkat(d.temp_dir, temp->name.c_str(), 0);
    return done;
  }
  // A close that fails (a network file system's late write error) leaves a file that may not be whole.
  if (temp->fd.close() != 0 && errno != EINTR) {
    done = fail(errno_text());
    ::unlinkat(d.dir, d.leaf.c_str(), 0);
  }
  return done;
}

template <class T>
Result<T> ending_run_on_failure(const ExportCall& c, Result<T>&& r) {
  if (!r.ok() && c.root) end_export_run(c.run);
  return std::move(r);
}

}  // namespace

Result<std::optional<std::string>> link_export_file(const ExportCall& c) {
  if (c.mode != "link") return std::optional<std::string>();
  auto placed = [&]() -> Result<std::optional<std::string>> {
    auto d = reach(c);
    if (!d.ok()) return d.failure();
    return link_into(c.src, d.value());
  }();
  return ending_run_on_failure(c, std::move(placed));
}

Result<std::string> place_export_file(const ExportCall& c) {
  auto placed = [&]() -> Result<std::string> {
    auto d = reach(c);
    if (!d.ok()) return d.failure();
    if (c.mode == "link") {
      auto linked = link_into(c.src, d.value());
      if (!linked.ok()) return linked.failure();
      if (linked.value()) return *linked.value();
    }
    if (Result<void> copied = copy_into(c.src, d.value()); !copied) return copied.failure();
    return std::string("copied");
  }();
  return ending_run_on_failure(c, std::move(placed));
}

}  // namespace vantrel
