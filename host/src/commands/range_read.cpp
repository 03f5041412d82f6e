#include "commands/range_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vantrel {

Result<RangeRead> RangeRead::open(const std::string& path, std::uint64_t start, std::uint64_t len) {
  using R = Result<RangeRead>;
  if (has_nul(path)) return R::failure(std::string(kNulPathText));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R::failure(errno_text());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::string text = errno_text();
    ::close(fd);
    return R::failure(text);
  }
  if (!S_ISREG(st.st_mode)) return RangeRead(fd, false, start, 0);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t size = start >= file_size ? 0 : std::min(len, file_size - start);
  return RangeRead(fd, true, start, size);
}

RangeRead::RangeRead(RangeRead&& other) noexcept
    : fd_(other.fd_), regular_(other.regular_), start_(other.start_), size_(other.size_) {
  other.fd_ = -1;
}

RangeRead::~RangeRead() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> RangeRead::part_into(std::uint8_t* dest, std::uint64_t offset, std::uint64_t count) const {
  const std::uint64_t end = offset + std::min(count, size_ - std::min(offset, size_));
  std::uint64_t at = std::min(offset, end);
  while (at < end) {
    // The system caps one read a little under 2 GiB; the loop takes the rest.
    ssize_t n = ::pread(fd_, dest + at, static_cast<std::size_t>(end - at), static_cast<off_t>(start_ + at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::uint64_t>::failure(errno_text());
    }
    if (n == 0) break;  // the file shrank meanwhile
    at += static_cast<std::uint64_t>(n);
  }
  return at - std::min(offset, end);
}

}  // namespace vantrel
