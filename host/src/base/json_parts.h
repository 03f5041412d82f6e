#pragma once
// A long JSON array as shorter JSON arrays of its elements, in order: a reader that takes them
// one at a time can stop between them.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

class JsonArrayParts {
 public:
  // Each part holds whole elements: at least `want` bytes of them, or the rest of the array.
  JsonArrayParts(std::string_view text, std::size_t want);

  // Whether the text is an array at all (after white space); anything else is read whole.
  bool is_array() const { return is_array_; }
  // The next part as the text of a JSON array, or false when there is none: the array has been
  // given out, or its text is broken (then failed() is true).
  bool next(std::string& part);
  bool failed() const { return failed_; }

 private:
  std::string_view text_;
  std::size_t want_;
  std::size_t at_ = 0;  // where the next part's elements begin
  bool is_array_ = false;
  bool after_comma_ = false;  // the next part must hold an element
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace vantrel
