#pragma once
// Request and response records of the shell's URL schemes (and the loopback media listener).
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "OPTIONS", ...
  std::string uri;     // the whole URL as the web view gave it
  std::string path;    // the URL's path part, still percent-encoded
  HeaderList headers;  // names as sent; look them up without regard to case
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // sent in this order
  std::vector<std::uint8_t> body;
};

// Takes exactly one response, once, from any thread.
using HttpResponder = std::function<void(HttpResponse)>;
using SchemeHandler = std::function<void(HttpRequest, HttpResponder)>;

}  // namespace vantrel
