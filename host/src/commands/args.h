#pragma once
// Reading one command's arguments. A missing key or a value of the wrong kind throws ArgRefusal,
// whose text names the command and the key and says what the JSON reader found.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

class ArgRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // A JSON string, the empty one included.
  std::string text(std::string_view key) const;
  // The text under key when the key is there; refused like text() when it holds anything else.
  std::optional<std::string> optional_text(std::string_view key) const;
  // A JSON integer from 0 to 2^64 - 1 written without sign, fraction or exponent.
  std::uint64_t whole(std::string_view key) const;

 private:
  const nlohmann::json& value(std::string_view key) const;
  [[noreturn]] void refuse(std::string_view key, std::string_view description) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace vantrel
