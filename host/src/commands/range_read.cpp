// read_range into memory the caller provides, measured before the read.
#include "commands/range_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace vantrel {

Result<RangeRead> RangeRead::open(const std::string& path, std::uint64_t start, std::uint64_t len) {
  if (has_nul(path)) return fail(kNulPathText);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text());
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return RangeRead(std::move(fd), false, start, 0);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // A start past the end, up to the largest one the system can take (2^63 and on), reads nothing.
  const std::uint64_t size = start >= file_size ? 0 : std::min(len, file_size - start);
  return RangeRead(std::move(fd), true, start, size);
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

}  // namespace vantrel
