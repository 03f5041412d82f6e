#pragma once
// Shared by the command tests: a temporary folder, small file helpers, and a call through the
// dispatch that waits for its one reply.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"

namespace vantrel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-cmd-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // Give back any permission a test took away, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Drops to an unprivileged user while alive when the tests run as root, so that folder
// permissions bind; the temporary folder is opened up to that user first.
class Unprivileged {
 public:
  explicit Unprivileged(const TempDir& dir) {
    if (::geteuid() != 0) return;
    ::chmod(dir.path().c_str(), 0755);
    dropped_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  ~Unprivileged() {
    if (dropped_ && ::seteuid(0) == 0) (void)::setegid(0);
  }
  bool active() const { return ::geteuid() != 0; }

 private:
  bool dropped_ = false;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failure's text, or nothing on success: how the tests compare a result with nothing to return.
inline std::optional<std::string> failure_of(const Result<void>& done) {
  return done ? std::nullopt : std::optional<std::string>(done.error());
}

struct CallResult {
  bool handled = false;
  std::optional<Reply> reply;  // empty when not handled
  int replies = 0;             // how many times the responder ran
};

// args_json is JSON text, parsed as the shell parses the page's arguments.
inline CallResult call(const std::string& name, const std::string& args_json) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  CallResult r;
  r.handled = dispatch_command(name, parse_call_json(args_json), [promise, count](Reply reply) {
    if (count->fetch_add(1) == 0) promise->set_value(std::move(reply));
  });
  if (!r.handled) {
    r.replies = count->load();
    return r;
  }
  auto future = promise->get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply to " << name;
    return r;
  }
  r.reply = future.get();
  r.replies = count->load();
  return r;
}

inline std::string reply_text(const CallResult& r) { return r.reply ? r.reply->text : std::string("<no reply>"); }

}  // namespace vantrel::testing
