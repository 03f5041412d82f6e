#include "base/json_parts.h"

namespace vantrel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

}  // namespace

JsonArrayParts::JsonArrayParts(std::string_view text, std::size_t want) : text_(text), want_(want) {
  std::size_t i = skip_space(text_, 0);
  is_array_ = i < text_.size() && text_[i] == '[';
  at_ = i + 1;
  done_ = !is_array_;
}

// Only the nesting and the strings are followed here: what lies between is checked by the JSON
// reader of each part, and a bracket out of place always lands inside a part it rejects.
bool JsonArrayParts::next(std::string& part) {
  if (done_) return false;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at_; i < text_.size(); ++i) {
    const char c = text_[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ']' || c == '}' || (c == ',' && depth == 0 && i - at_ >= want_)) {
      const std::string_view elements = text_.substr(at_, i - at_);
      const bool last = c != ',';
      // Nothing may follow the array, and a comma must be followed by an element.
      const bool empty = skip_space(elements, 0) == elements.size();
      if (c == '}' || (last && skip_space(text_, i + 1) != text_.size()) || (empty && (after_comma_ || !last))) {
        failed_ = done_ = true;
        return false;
      }
      part.assign(1, '[').append(elements).push_back(']');
      at_ = i + 1;
      after_comma_ = !last;
      done_ = last;
      return true;
    }
  }
  failed_ = done_ = true;  // the text ends inside the array
  return false;
}

}  // namespace vantrel
