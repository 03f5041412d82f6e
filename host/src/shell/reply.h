#pragma once
// One answer to one page call of a host or shell command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel {

struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text;                // Json: the serialized value; Error: the failure text
  std::vector<std::uint8_t> bytes; // Bytes: the raw reply body

  static Reply json(const nlohmann::json& value) { return {Kind::Json, value.dump(), {}}; }
  static Reply raw(std::vector<std::uint8_t> data) { return {Kind::Bytes, {}, std::move(data)}; }
  static Reply error(std::string message) { return {Kind::Error, std::move(message), {}}; }
};

// Takes exactly one reply. May be called from any thread; the shell hands it to the page on its
// main thread.
using Responder = std::function<void(Reply)>;

}  // namespace vantrel
