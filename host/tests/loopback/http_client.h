#pragma once
// A small blocking HTTP/1.1 client for 127.0.0.1, enough to talk to the loopback media listener
// from tests and the benchmark: one connection, kept alive, bodies framed by Content-Length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../url_encoding.h"

namespace vantrel::testing {

struct ClientReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(name[i]);
      if (same) return v;
    }
    return std::nullopt;
  }
};

// "http://127.0.0.1:PORT/KEY/" split into its port and its path ("/KEY/").
struct BaseUrl {
  std::uint16_t port = 0;
  std::string path;

  static std::optional<BaseUrl> parse(std::string_view url) {
    constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
    if (url.substr(0, kLoopbackPrefix.size()) != kLoopbackPrefix) return std::nullopt;
    url.remove_prefix(kLoopbackPrefix.size());
    const auto slash = url.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    unsigned port = 0;
    for (char c : url.substr(0, slash)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    return BaseUrl{static_cast<std::uint16_t>(port), std::string(url.substr(slash))};
  }
};

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Reads give up after this long, so that a reply that never comes fails a test instead of
  // hanging it; timed_out() then says so.
  void set_receive_timeout(int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool timed_out() const { return timed_out_; }

  // Reads and drops up to bytes bytes; gives how many came before the connection ended.
  std::size_t skip(std::size_t bytes) {
    std::size_t got = std::min(bytes, buffer_.size());
    buffer_.erase(0, got);
    std::vector<char> chunk(1 << 16);
    while (got < bytes) {
      const ssize_t n = ::recv(fd_, chunk.data(), std::min(chunk.size(), bytes - got), 0);
      if (!note(n)) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  // Reads the status line and headers of a reply, leaving its body unread.
  std::optional<ClientReply> receive_head() {
    ClientReply reply;
    if (!receive_into(reply, true)) return std::nullopt;
    return reply;
  }

  // Sends a request without waiting for the reply.
  bool send(std::string_view method, std::string_view target,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : extra) text += k + ": " + v + "\r\n";
    text += "\r\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads one reply; nullopt when the connection ends first or the reply is not framed by a length.
  std::optional<ClientReply> receive(bool head_request = false) {
    ClientReply reply;
    if (!receive_into(reply, head_request)) return std::nullopt;
    return reply;
  }

  // The same into a reply kept by the caller: a body of the same length as before reuses its
  // memory, as a player's buffers would.
  bool receive_into(ClientReply& reply, bool head_request = false) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return false;
    reply.status = 0;
    reply.headers.clear();
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12 || status_line.compare(0, 5, "HTTP/") != 0) return false;
    reply.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      reply.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    if (head_request || reply.status == 204 || reply.status == 304) {
      reply.body.clear();
      return true;
    }
    const auto length = reply.header("Content-Length");
    if (!length || reply.header("Transfer-Encoding")) return false;
    const std::size_t want = std::stoull(*length);
    reply.body.resize(want);
    std::size_t have = std::min(want, buffer_.size());
    std::memcpy(reply.body.data(), buffer_.data(), have);
    buffer_.erase(0, have);
    while (have < want) {  // straight into the body: no second copy of large replies
      const ssize_t n = ::recv(fd_, reply.body.data() + have, want - have, 0);
      if (!note(n)) return false;
      have += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<ClientReply> request(std::string_view method, std::string_view target,
                                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    if (!send(method, target, extra)) return std::nullopt;
    return receive(method == "HEAD");
  }

 private:
  bool fill() {
    char chunk[1 << 16];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (!note(n)) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Whether a recv's result n brought bytes; notes a timeout.
  bool note(ssize_t n) {
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
    return n > 0;
  }

  int fd_ = -1;
  std::string buffer_;
  bool timed_out_ = false;
};

}  // namespace vantrel::testing
