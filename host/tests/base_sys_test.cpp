// The core's low-level helpers: reading an unsigned number, owning a descriptor, passing on a failure.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/sys.h"

using namespace vantrel;

namespace {

TEST(ParseUnsigned, TakesPlainDigitsThatFitAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // one past the largest
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"1.0", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // a digit of another script
  };
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned(c.text), c.want) << '"' << c.text << '"';
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhenDroppedAndNeverAfterHandingItOver) {
  int kept = -1, reused = -1;
  {
    Fd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd b(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    kept = b.release();
    const int first = a.get();
    { Fd moved = std::move(a); }
    EXPECT_FALSE(is_open(first));
    // The lowest free number comes back: a second close, by a or b as they drop, would close it.
    reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  EXPECT_TRUE(is_open(reused));
  EXPECT_TRUE(is_open(kept));
  ::close(reused);
  ::close(kept);
}

Result<std::string> open_named(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text());
  return path;
}

Result<void> check_named(const std::string& path) {
  Result<std::string> opened = open_named(path);
  if (!opened) return opened.failure();
  return {};
}

TEST(Result, AFailurePassesOnWithItsTextWhateverTheResultType) {
  EXPECT_TRUE(check_named("/dev/null").ok());
  const Result<void> missing = check_named("/nonexistent/vantrel");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
