#pragma once
// One answer to one page call of a host or shell command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel {

void* allocate_body(std::size_t bytes);
void free_body(void* p, std::size_t bytes);

// Allocator of reply bodies. Large blocks ask for huge pages: filling a fresh buffer one 4 KiB
// page fault at a time costs more than copying the bytes into it.
template <class T>
struct BodyAllocator {
  using value_type = T;
  BodyAllocator() = default;
  template <class U>
  BodyAllocator(const BodyAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_body(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { free_body(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BodyAllocator<U>&) const {
    return true;
  }
};

using Bytes = std::vector<std::uint8_t, BodyAllocator<std::uint8_t>>;

// Serialises a value for the page; invalid UTF-8 (odd file names) becomes U+FFFD.
inline std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text;  // Json: the serialized value; Error: the failure text
  Bytes bytes;       // Bytes: the raw reply body

  // Invalid UTF-8 in a text becomes U+FFFD rather than an exception: paths reach the page as
  // their text (base/path_text.h), so this only guards against a text that missed it.
  static Reply json(const nlohmann::json& value) { return {Kind::Json, to_json_text(value), {}}; }
  static Reply raw(Bytes data) { return {Kind::Bytes, {}, std::move(data)}; }
  static Reply error(std::string message) { return {Kind::Error, std::move(message), {}}; }
};

// Takes exactly one reply. May be called from any thread; the shell hands it to the page on its
// main thread.
using Responder = std::function<void(Reply)>;

}  // namespace vantrel
