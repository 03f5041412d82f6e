#pragma once
// The core's low-level helpers, each in one place: the failure type and texts, the descriptor
// owner, the write-everything loop, unsigned-number reading and lexical path handling.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrel {

// Fixed texts for failures that carry no error number.
inline constexpr std::string_view kNulPathText = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";
inline constexpr std::string_view kNotRegularSourceText =
    "the source path is neither a regular file nor a symlink to a regular file";

// "<message for err> (os error <err>)".
std::string system_error_text(int err);
// The same for the current errno.
inline std::string errno_text() { return system_error_text(errno); }

// The failure half of a Result: converts to a failed Result of any type, so a function can pass
// on a failure it was given, whatever it returns.
struct Failure {
  std::string text;
  bool operator==(const Failure&) const = default;
};
inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail(std::string_view text) { return Failure{std::string(text)}; }
inline Failure fail(const char* text) { return Failure{std::string(text)}; }

// How everything in the core that can fail says so: a value, or a failure text for the page.
// std::optional stays for a value that may simply be absent (a path with no parent, a header to
// ignore, a text that holds no number), never for an operation that failed with a reason to give.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Failure f) : v_(std::move(f)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  // The failure, to pass on from a function with another result type.
  Failure failure() const { return Failure{error()}; }
  bool operator==(const Result&) const = default;

 private:
  std::variant<T, Failure> v_;
};

// For work with nothing to return: a default Result<void> is success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure f) : error_(std::move(f.text)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }
  Failure failure() const { return Failure{*error_}; }
  bool operator==(const Result&) const = default;

 private:
  std::optional<std::string> error_;
};

// Modes for what the core creates; the umask takes away the rest.
inline constexpr mode_t kNewFolderMode = 0777;
inline constexpr mode_t kNewFileMode = 0666;

inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Owns one file descriptor and closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Hands the descriptor over to a new owner; this one then owns nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result, for callers that want to hear about a failing close.
  int close();

 private:
  void reset();
  int fd_ = -1;
};

// Writes every byte, repeating interrupted and partial writes.
Result<void> write_all(int fd, const void* data, std::size_t size);

// The value of a hex digit, or -1.
int hex_digit_value(char c);

// A decimal number of plain digits that fits in 64 bits; nothing for any other text (the empty
// one included) or on overflow. Callers that allow a sign or forbid leading zeros check that
// themselves.
std::optional<std::uint64_t> parse_unsigned(std::string_view digits);

// a + "/" + b, without a second "/" after an a that already ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// The last component of a path, ignoring trailing slashes ("a/b/" -> "b", "/" -> "/").
std::string_view last_component(std::string_view path);

// The path without its last component ("a/b/" -> "a", "a" -> "", "/a" -> "/", "/" -> none).
std::optional<std::string> parent_path(std::string_view path);

}  // namespace vantrel
