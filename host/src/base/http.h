#pragma once
// Request and response records of the shell's URL schemes (and the loopback media listener).
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Leaves new elements as they come from memory: a reply body is always filled by a read before
// it is sent, and zeroing a 4 MiB chunk first costs a good part of reading it.
template <class T>
struct FilledLater : std::allocator<T> {
  using value_type = T;
  FilledLater() = default;
  template <class U>
  FilledLater(const FilledLater<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = FilledLater<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Body = std::vector<std::uint8_t, FilledLater<std::uint8_t>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "OPTIONS", ...
  std::string uri;     // the whole URL as the web view gave it
  std::string path;    // the URL's path part, still percent-encoded
  HeaderList headers;  // names as sent; look them up without regard to case
};

// A reply body too large to hold at once: read in parts, in order, as the receiver takes them.
// One caller at a time; letting it go stops the reads.
class BodyStream {
 public:
  BodyStream() = default;
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  virtual ~BodyStream() = default;
  // Every byte the parts add up to (the reply's Content-Length).
  virtual std::uint64_t length() const = 0;
  // The next part, empty once all length() bytes have been given; nullopt when the rest cannot
  // be read: the reply can then not be completed, and its connection is to be cut.
  virtual std::optional<Body> next() = 0;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // sent in this order
  Body body;
  // When set, the body comes from here instead (and body is empty).
  std::shared_ptr<BodyStream> stream;
};

// Takes exactly one response, once, from any thread.
using HttpResponder = std::function<void(HttpResponse)>;
using SchemeHandler = std::function<void(HttpRequest, HttpResponder)>;

}  // namespace vantrel
