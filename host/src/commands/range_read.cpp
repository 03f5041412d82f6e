// read_range into memory the caller provides, measured before the read.
#include "commands/range_read.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

namespace vantrel {

namespace {

// File systems whose opens and reads are served by local disks or memory. Network and
// user-space file systems are left out: their opens can wait on another machine or process.
bool is_local_file_system(unsigned long type) {
  constexpr unsigned long kNtfs = 0x5346544e, kNtfs3 = 0x7366746e, kHfsPlus = 0x482b, kBcachefs = 0xca451a4e;
  switch (type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfs:
    case kNtfs3:
    case kHfsPlus:
    case kBcachefs:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case EROFS_SUPER_MAGIC_V1:
    case CRAMFS_MAGIC: return true;
    default: return false;
  }
}

// The devices open() has met and whether their file systems are local; a run meets a handful.
class DeviceKinds {
 public:
  std::optional<bool> local(dev_t dev) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i)
      if (known_[i].dev == dev) return known_[i].local;
    return std::nullopt;
  }

  void note(dev_t dev, bool local) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i)
      if (known_[i].dev == dev) return;
    known_[next_] = Known{dev, local};
    next_ = (next_ + 1) % known_.size();  // past the last place, the oldest is forgotten
    count_ = std::max(count_, next_ == 0 ? known_.size() : next_);
  }

 private:
  struct Known {
    dev_t dev = 0;
    bool local = false;
  };
  std::mutex mutex_;
  std::array<Known, 64> known_{};
  std::size_t count_ = 0, next_ = 0;
};

DeviceKinds& devices() {
  static auto* kinds = new DeviceKinds;  // read by detached workers until the process ends
  return *kinds;
}

// Whether the file system of fd, on dev, is local; learnt once per device.
bool on_local_device(int fd, dev_t dev) {
  if (std::optional<bool> known = devices().local(dev)) return *known;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const bool local = is_local_file_system(static_cast<unsigned long>(fs.f_type));
  devices().note(dev, local);
  return local;
}

// Whether every page of the range is in memory, for file systems that cannot read "only what
// is in memory" themselves.
bool range_in_memory(int fd, std::uint64_t offset, std::uint64_t count) {
  struct Range {
    std::uint64_t off, len;
  } range{offset, count};
  struct Counts {
    std::uint64_t nr_cache, nr_dirty, nr_writeback, nr_evicted, nr_recently_evicted;
  } counts{};
  constexpr long kCachestat = 451;  // one number on every architecture but alpha
  if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) return false;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t pages = (offset + count + page - 1) / page - offset / page;
  return counts.nr_cache >= pages;
}

// The range as a RangeRead measures it: len, or what is left from start; none from the end on.
std::uint64_t range_size(std::uint64_t start, std::uint64_t len, std::uint64_t file_size) {
  return start >= file_size ? 0 : std::min(len, file_size - start);
}

}  // namespace

Result<RangeRead> RangeRead::open(const std::string& path, std::uint64_t start, std::uint64_t len) {
  if (has_nul(path)) return fail(kNulPathText);
  // Without O_NONBLOCK a pipe's open waits for a writer, for ever if none comes.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(errno_text());
  // Reads of a device or pipe then wait for their data as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  const bool local = on_local_device(fd.get(), st.st_dev);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return RangeRead(std::move(fd), false, local, start, 0);
  // A start past the end, up to the largest one the system can take (2^63 and on), reads nothing.
  return RangeRead(std::move(fd), true, local, start, range_size(start, len, static_cast<std::uint64_t>(st.st_size)));
}

std::optional<RangeRead> RangeRead::open_at_once(const std::string& path, std::uint64_t start, std::uint64_t len) {
  if (has_nul(path) || start > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // A place on the path, found only through the system's caches: no name is looked up on a
  // device or another machine, and no file system is asked to open anything yet.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  const Fd place(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (place.get() < 0) return std::nullopt;
  struct statx found;
  if (::statx(place.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &found) != 0 ||
      !S_ISREG(found.stx_mode) || devices().local(makedev(found.stx_dev_major, found.stx_dev_minor)) != true)
    return std::nullopt;
  // Opened through the place's own link, so it is the file measured above whatever the path
  // names by now.
  const std::string link = "/proc/self/fd/" + std::to_string(place.get());
  Fd fd(::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  return RangeRead(std::move(fd), true, true, start, range_size(start, len, static_cast<std::uint64_t>(st.st_size)));
}

Result<std::uint64_t> RangeRead::part_into(std::uint8_t* dest, std::uint64_t offset, std::uint64_t count) const {
  const std::uint64_t end = offset + std::min(count, size_ - std::min(offset, size_));
  std::uint64_t at = std::min(offset, end);
  while (at < end) {
    // The system caps one read a little under 2 GiB; the loop takes the rest.
    ssize_t n = ::pread(fd_.get(), dest + at, static_cast<std::size_t>(end - at), static_cast<off_t>(start_ + at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;  // the file shrank meanwhile
    at += static_cast<std::uint64_t>(n);
  }
  return at - std::min(offset, end);
}

std::uint64_t RangeRead::cached_part_into(std::uint8_t* dest, std::uint64_t offset, std::uint64_t count) const {
  // A remote file system may go to its server even for bytes in memory; a local one never does.
  if (!local_) return 0;
  const std::uint64_t end = offset + std::min(count, size_ - std::min(offset, size_));
  std::uint64_t at = std::min(offset, end);
  while (at < end) {
    const auto left = static_cast<std::size_t>(end - at);
    iovec into{dest + at, left};
    ssize_t n = ::preadv2(fd_.get(), &into, 1, static_cast<off_t>(start_ + at), RWF_NOWAIT);
    if (n < 0 && errno == EOPNOTSUPP && range_in_memory(fd_.get(), start_ + at, left))
      n = ::pread(fd_.get(), dest + at, left, static_cast<off_t>(start_ + at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // not in memory, a failure or the end: part_into will say which
    at += static_cast<std::uint64_t>(n);
  }
  return at - std::min(offset, end);
}

}  // namespace vantrel
