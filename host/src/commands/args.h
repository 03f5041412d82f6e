#pragma once
// Reading one command's arguments. A missing key or a value of the wrong kind throws ArgRefusal,
// whose text names the command and the key and says what the JSON reader found. The refusal
// never leaves the command table (commands/dispatch.cpp): it becomes that call's failure reply.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace vantrel {

class ArgRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // A JSON string, the empty one included. A string that held a lone surrogate is refused.
  std::string text(std::string_view key) const;
  // The text under key when the key is there; refused like text() when it holds anything else.
  std::optional<std::string> optional_text(std::string_view key) const;
  // A text naming a file or folder, turned back into the path's bytes (base/path_text.h).
  std::string path(std::string_view key) const;
  // path() when the key is there.
  std::optional<std::string> optional_path(std::string_view key) const;
  // A JSON integer from 0 to 2^64 - 1 written without sign, fraction or exponent.
  std::uint64_t whole(std::string_view key) const;

 private:
  const nlohmann::json& value(std::string_view key) const;
  [[noreturn]] void refuse(std::string_view key, std::string_view description) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

// The value under key of a JSON object when it is of the kind asked for (std::string_view for a
// text, bool, std::uint64_t for a whole number written as CommandArgs::whole wants it); nothing
// when object is no object, the key is missing, or it holds anything else. For readers that only
// look (a guess, a default); a command's own arguments are read, and refused, by CommandArgs.
template <class T>
std::optional<T> find_arg(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string_view>) {
    if (it->is_string()) return std::string_view(it->template get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>, "find_arg reads texts, flags and whole numbers");
    if (it->is_number_unsigned()) return it->template get<std::uint64_t>();
  }
  return std::nullopt;
}

// Reads the JSON text of one page call; a discarded value when it is no JSON. The bridge writes
// half of a surrogate pair (an emoji cut in two) as a lone "\udXXX" escape, which is no valid
// JSON string: such a string is read as a marker that CommandArgs refuses under its own key, so
// the rest of the call and the other keys are read as usual.
nlohmann::json parse_call_json(std::string_view text);

// Turns each such marker into text with U+FFFD for every lone half, for readers that take any text.
void settle_unreadable_texts(nlohmann::json& value);

}  // namespace vantrel
