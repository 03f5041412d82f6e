#pragma once
// Small pieces shared by the command bodies: failure texts and lexical path handling.
#include <cerrno>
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

// Either a value or a failure text for the page.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  static Result failure(std::string text) { return Result(Fail{std::move(text)}); }
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  struct Fail {
    std::string text;
  };
  explicit Result(Fail f) : v_(std::move(f)) {}
  std::variant<T, Fail> v_;
};

// For work with nothing to return: empty on success, else the failure text.
using MaybeError = std::optional<std::string>;

inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Owns one file descriptor and closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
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
  // Closes now and gives close's result, for callers that want to hear about a failing close.
  int close();

 private:
  void reset();
  int fd_ = -1;
};

// Writes every byte, repeating interrupted and partial writes.
MaybeError write_all(int fd, const void* data, std::size_t size);

// a + "/" + b, without a second "/" after an a that already ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// The last component of a path, ignoring trailing slashes ("a/b/" -> "b", "/" -> "/").
std::string_view last_component(std::string_view path);

// The path without its last component ("a/b/" -> "a", "a" -> "", "/a" -> "/", "/" -> none).
std::optional<std::string> parent_path(std::string_view path);

}  // namespace vantrel
