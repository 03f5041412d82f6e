/*
 * Tests JsonArrayParts, which reads a JSON array's text and hands out, one next() at a time, parts
 * that are each a complete array of whole elements. Elements are gathered until a part reaches
 * want bytes, so the last part can be shorter. Joined back together, the parts' elements must
 * equal the parsed original. Broken arrays must show as failed() or give a part a JSON parser
 * rejects. Text that is not an array gives no parts at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_parts.h"

using vantrel::JsonArrayParts;

namespace {

struct Cut {
  bool is_array = false;
  std::vector<std::string> parts;
  bool failed = false;
};

// Drains next() until it returns false, then reads failed(), which reflects the whole walk.
Cut cut(const std::string& text, std::size_t want) {
  Cut c;
  JsonArrayParts parts(text, want);
  c.is_array = parts.is_array();
  for (std::string part; parts.next(part);) c.parts.push_back(part);
  c.failed = parts.failed();
  return c;
}

// The elements of every part, in order, as one array.
nlohmann::json joined(const Cut& c) {
  // Parsing each part and appending its elements rebuilds the array, so the check does not depend
  // on how white space was kept.
  auto all = nlohmann::json::array();
  for (const auto& part : c.parts)
    for (auto& e : nlohmann::json::parse(part)) all.push_back(e);
  return all;
}

TEST(JsonArrayParts, PartsHoldWholeElementsThatJoinToTheArray) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t want;
    std::vector<std::string> parts;
  } cases[] = {
      {"one element a part", R"([1,2,3])", 1, {"[1]", "[2]", "[3]"}},
      {"parts of at least want bytes", R"([1,2,3,4,5])", 3, {"[1,2]", "[3,4]", "[5]"}},
      {"all in one part", R"([1,2,3])", 100, {"[1,2,3]"}},
      {"empty", R"( [ ] )", 1, {"[ ]"}},
      {"nesting is one element",
       R"([{"a":[1,2],"b":{"c":3}},[4,[5,6]],7])",
       1,
       {R"([{"a":[1,2],"b":{"c":3}}])", "[[4,[5,6]]]", "[7]"}},
      {"brackets and commas in strings",
       R"(["a,]b", "c\"],{", "d\\", "e}"])",
       1,
       {R"(["a,]b"])", R"([ "c\"],{"])", R"([ "d\\"])", R"([ "e}"])"}},
      {"white space around", " \n[ 1 ,\t2 ]\n", 1, {"[ 1 ]", "[\t2 ]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cut got = cut(c.text, c.want);
    EXPECT_TRUE(got.is_array);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.parts, c.parts);
    EXPECT_EQ(joined(got), nlohmann::json::parse(c.text));
  }
}

// A broken array is either refused here or gives a part that no JSON reader takes.
TEST(JsonArrayParts, BrokenArraysFailAndOtherValuesAreNotCut) {
  struct Case {
    const char* what;
    std::string text;
  } broken[] = {
      {"cut short", R"([1,2)"},
      {"cut inside a string", R"([1,"a])"},
      {"trailing comma", R"([1,])"},
      {"empty element", R"([1,,2])"},
      {"leading comma", R"([,1])"},
      {"text after the array", R"([1] 2)"},
      {"second array after", R"([1][2])"},
      {"brace closes the array", R"([1})"},
      {"mismatched bracket inside", R"([{"a":1],2])"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.what);
    Cut got = cut(c.text, 1);
    bool refused = got.failed;
    // A case passes when either the cutter or the JSON parser refuses it.
    for (const auto& part : got.parts) refused = refused || !nlohmann::json::accept(part);
    EXPECT_TRUE(refused);
  }

  // Objects, strings and empty or blank text are not arrays, and they give no parts without
  // counting as failed.
  for (const std::string text : {R"({"a":[1,2]})", R"("text")", "", "  "}) {
    SCOPED_TRACE(text);
    Cut got = cut(text, 1);
    EXPECT_FALSE(got.is_array);
    EXPECT_TRUE(got.parts.empty());
    EXPECT_FALSE(got.failed);
  }
}

}  // namespace
