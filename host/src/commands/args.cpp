// Reading a page call's JSON and one command's arguments out of it.
#include "commands/args.h"

#include <vector>

#include "base/path_text.h"
#include "base/sys.h"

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

constexpr std::string_view kLoneSurrogateText =
    "the text is not well-formed Unicode: it holds half of a character (a lone surrogate, as when an "
    "emoji is cut in two)";

// The UTF-16 unit of a "\uXXXX" escape at text[i], or -1.
int escaped_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex_digit_value(text[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Writes each lone surrogate escape as "\uFFFD" and notes which strings of the text (counted in
// order, keys included) held one. False when there was none.
bool mend_lone_surrogates(std::string_view in, std::string& out, std::vector<bool>& held) {
  bool in_string = false, any = false;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (!in_string || c != '\\') {
      if (c == '"') {
        in_string = !in_string;
        if (in_string) held.push_back(false);
      }
      out += c;
      continue;
    }
    int unit = escaped_unit(in, i);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      int next = escaped_unit(in, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(in.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\uFFFD";
      held.back() = any = true;
      i += 5;
      continue;
    }
    out.append(in.substr(i, 2));  // any other escape, the backslash's partner kept with it
    ++i;
  }
  return any;
}

}  // namespace

nlohmann::json parse_call_json(std::string_view text) {
  std::string mended;
  std::vector<bool> held;
  if (text.find("\\u") == std::string_view::npos || !mend_lone_surrogates(text, mended, held))
    return nlohmann::json::parse(text, nullptr, false);
  // Strings reach the callback in the order they stand in the text: keys as keys, the others as
  // values (containers come as values too, but only after their contents).
  std::size_t next = 0;
  auto mark = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    bool key = event == nlohmann::json::parse_event_t::key;
    if (!key && (event != nlohmann::json::parse_event_t::value || !parsed.is_string())) return true;
    if (next < held.size() && held[next] && !key) {
      const std::string& s = parsed.get_ref<const std::string&>();
      parsed = nlohmann::json::binary(std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    ++next;
    return true;
  };
  return nlohmann::json::parse(mended, mark, false);
}

void settle_unreadable_texts(nlohmann::json& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    value = std::string(bytes.begin(), bytes.end());
  } else if (value.is_structured()) {
    for (auto& item : value) settle_unreadable_texts(item);
  }
}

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
  if (v.is_binary()) refuse(key, kLoneSurrogateText);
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
std::string CommandArgs::path(std::string_view key) const { return text_to_path(text(key)); }

std::optional<std::string> CommandArgs::optional_path(std::string_view key) const {
  std::optional<std::string> t = optional_text(key);
  if (!t) return std::nullopt;
  return text_to_path(*t);
}

std::uint64_t CommandArgs::whole(std::string_view key) const {
  const nlohmann::json& v = value(key);
  // The reader keeps unsigned only for plain digits that fit; a sign, a fraction, an exponent
  // or an overflow give another kind of number.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  std::string text =
      "type must be a whole number from 0 to 18446744073709551615 written without sign, "
      "fraction or exponent, but is ";
  text += v.is_number() ? v.dump() : v.type_name();
  refuse(key, text);
}

}  // namespace vantrel
