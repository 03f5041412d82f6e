#include "commands/args.h"

namespace vantrel {

namespace {

// nlohmann's messages start with "[json.exception.<kind>.<id>] "; the rest is the description.
std::string_view description_of(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return what;
}

}  // namespace

void CommandArgs::refuse(std::string_view key, std::string_view description) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += description;
  throw ArgRefusal(text);
}

const nlohmann::json& CommandArgs::value(std::string_view key) const {
  try {
    return args_.at(std::string(key));
  } catch (const nlohmann::json::exception& e) {
    refuse(key, description_of(e));
  }
}

std::string CommandArgs::text(std::string_view key) const {
  const nlohmann::json& v = value(key);
  try {
    return v.get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    refuse(key, description_of(e));
  }
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) return std::nullopt;
  return text(key);
}

std::uint64_t CommandArgs::whole(std::string_view key) const {
  const nlohmann::json& v = value(key);
  // The reader keeps unsigned only for plain digits that fit; a sign, a fraction, an exponent
  // or an overflow give another kind of number.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  std::string found = v.is_number() ? v.dump() : v.type_name();
  refuse(key, "type must be a whole number from 0 to 18446744073709551615 written without sign, "
              "fraction or exponent, but is " + found);
}

}  // namespace vantrel
