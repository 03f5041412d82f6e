#pragma once
// read_range with the bytes going straight into memory the caller provides, for a caller whose
// buffer is not ours to allocate (the page's engine makes it). The file is opened and measured
// first, so the buffer is as large as what will be read, never as large as a len the file cannot
// fill.
#include <cstdint>
#include <optional>
#include <string>

#include "base/sys.h"

namespace vantrel {

class RangeRead {
 public:
  // Opens path for reading len bytes from start on. Fails with the same texts as read_range.
  // The open itself never waits for another party: a pipe without a writer opens at once (and
  // then fails its read, as any position on a pipe does).
  static Result<RangeRead> open(const std::string& path, std::uint64_t start, std::uint64_t len);

  // The same open, done only when nothing in it can wait: every name on the path is in the
  // system's caches, and the path names a regular file on a file system of local disks or memory
  // that open() has met before. Nothing when that cannot be told at once; the caller then uses
  // open() on a thread that may wait.
  static std::optional<RangeRead> open_at_once(const std::string& path, std::uint64_t start, std::uint64_t len);

  RangeRead(RangeRead&&) noexcept = default;
  RangeRead& operator=(RangeRead&&) = delete;

  // False for anything but a regular file with a size (a folder, a device, a pipe, a file of
  // /proc): its size says nothing about what a read gives, so it is read as a stream instead.
  bool regular() const { return regular_; }
  int fd() const { return fd_.get(); }
  // The bytes the read will place: len, or fewer at the end of the file; none from a start at
  // or past the end.
  std::uint64_t size() const { return size_; }
  // Fills dest (size() bytes long) and returns how many bytes came: fewer when the file shrank
  // since it was opened.
  Result<std::uint64_t> into(std::uint8_t* dest) { return part_into(dest, 0, size_); }
  // The same for the count bytes from offset on within the range, placed at dest + offset.
  // Parts may be read at the same time from several threads.
  Result<std::uint64_t> part_into(std::uint8_t* dest, std::uint64_t offset, std::uint64_t count) const;
  // Places what memory already holds of those bytes, never waiting for a device or another
  // machine, and returns how many were placed from offset on: fewer (down to none) when the rest
  // has to come from elsewhere or the file has ended, and none from a file system that is not
  // local; part_into then reads the rest.
  std::uint64_t cached_part_into(std::uint8_t* dest, std::uint64_t offset, std::uint64_t count) const;

 private:
  RangeRead(Fd fd, bool regular, bool local, std::uint64_t start, std::uint64_t size)
      : fd_(std::move(fd)), regular_(regular), local_(local), start_(start), size_(size) {}

  Fd fd_;
  bool regular_;
  bool local_;  // on a file system of local disks or memory
  std::uint64_t start_;
  std::uint64_t size_;
};

}  // namespace vantrel
