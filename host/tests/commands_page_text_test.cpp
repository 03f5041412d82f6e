// What the page's texts become in the commands: paths are read back to their bytes, a text with
// half a character is refused under its own key, and a command that throws fails alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "base/path_text.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// A JSON string literal of a path's text, as the page sends it.
std::string text_json(const std::string& bytes) { return nlohmann::json(path_to_text(bytes)).dump(); }

TEST(PageTexts, EveryPathArgumentIsReadBackToItsBytes) {
  TempDir dir;
  const std::string trip = dir / "Trip\xE9";
  write_file(trip + "/clip\xFF.mp4", "video bytes");
  write_file(trip + "/clip" + kFffd + ".mp4", "the other clip");  // its lossy twin
  const std::string clip = trip + "/clip\xFF.mp4";

  EXPECT_EQ(reply_text(call("path_exists", "{\"path\":" + text_json(trip) + "}")), "true");
  EXPECT_EQ(reply_text(call("path_exists", "{\"path\":" + nlohmann::json(dir / "Trip" + kFffd).dump() + "}")), "false");

  CallResult read = call("read_range", "{\"path\":" + text_json(clip) + ",\"start\":0,\"len\":5}");
  ASSERT_EQ(read.reply->kind, Reply::Kind::Bytes) << reply_text(read);
  EXPECT_EQ(std::string(read.reply->bytes.begin(), read.reply->bytes.end()), "video");

  CallResult scan = call("scan_folder", "{\"path\":" + text_json(trip) + "}");
  ASSERT_EQ(scan.reply->kind, Reply::Kind::Json) << reply_text(scan);
  auto entries = nlohmann::json::parse(scan.reply->text);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_TRUE(std::filesystem::exists(text_to_path(e["path"].get<std::string>())));

  const std::string out = dir / "Out\xFE";
  CallResult exported =
      call("export_file", "{\"src\":" + text_json(clip) + ",\"destDir\":" + text_json(out + "/Post 01") +
                              ",\"name\":" + text_json("01_clip\xFF.mp4") + ",\"mode\":\"copy\"}");
  EXPECT_EQ(reply_text(exported), "\"copied\"");
  EXPECT_EQ(read_file(out + "/Post 01/01_clip\xFF.mp4"), "video bytes");

  EXPECT_EQ(reply_text(call("write_text", "{\"path\":" + text_json(out + "/plan\xFF.csv") + ",\"contents\":" +
                                              nlohmann::json("clip" + path_to_text("\xFF")).dump() + "}")),
            "null");
  // Contents are text, written as they come; only paths are read back to bytes.
  EXPECT_EQ(read_file(out + "/plan\xFF.csv"), "clip" + path_to_text("\xFF"));

  EXPECT_EQ(reply_text(call("make_dir", "{\"path\":" + text_json(dir / "made\x80/deeper") + "}")), "null");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made\x80/deeper"));
}

TEST(PageTexts, AStringWithHalfACharacterIsRefusedUnderItsKey) {
  TempDir dir;
  const std::string path = nlohmann::json(dir / "plan.csv").dump();
  const std::string lone =
      "the text is not well-formed Unicode: it holds half of a character (a lone surrogate, as when an emoji is "
      "cut in two)";
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  } cases[] = {
      {"write_text", "{\"path\":" + path + R"(,"contents":"Post 1 \ud83c"})",
       "invalid args `contents` for command `write_text`: " + lone},
      {"write_text", "{\"path\":" + path + R"(,"contents":"\udf89 then more"})",
       "invalid args `contents` for command `write_text`: " + lone},
      {"write_text", R"({"path":"/tmp/\ud83c.csv","contents":"x"})",
       "invalid args `path` for command `write_text`: " + lone},
      {"path_exists", R"({"path":"\ud800\ud800"})", "invalid args `path` for command `path_exists`: " + lone},
      {"read_range", R"({"path":"a\udc00b","start":0,"len":1})",
       "invalid args `path` for command `read_range`: " + lone},
      // Order of reading is kept: a missing first key is named before a broken later one.
      {"write_text", R"({"contents":"\ud83c"})", "invalid args `path` for command `write_text`: key 'path' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(call(c.name, c.args)), c.want) << c.args;
  EXPECT_FALSE(std::filesystem::exists(dir / "plan.csv"));

  // A whole pair is a character like any other, and keys not read are not looked at.
  EXPECT_EQ(reply_text(call("write_text", "{\"path\":" + path + R"(,"contents":"Post 1 \ud83c\udf89","x":"\ud83c"})")),
            "null");
  EXPECT_EQ(read_file(dir / "plan.csv"), "Post 1 \xF0\x9F\x8E\x89");
}

TEST(PageTexts, CallTextsReadEveryStringInItsPlace) {
  struct Case {
    const char* text;
    const char* settled;  // the value after settle_unreadable_texts, as compact JSON
    bool marked;          // whether args.contents holds the refusal marker before that
  } cases[] = {
      {R"({"args":{"contents":"ok \ud83c\udf89"}})", R"({"args":{"contents":"ok 🎉"}})", false},
      {R"({"args":{"contents":"cut \ud83c"}})", R"({"args":{"contents":"cut �"}})", true},
      {R"({"args":{"contents":"\\ud83c"}})", R"({"args":{"contents":"\\ud83c"}})", false},  // an escaped backslash
      {R"({"\ud83c":"a","args":{"contents":"b\udc00"}})", R"({"args":{"contents":"b�"},"�":"a"})", true},
      {R"({"args":{"list":["\ud83c",1,"x"],"contents":"y"}})", R"({"args":{"contents":"y","list":["�",1,"x"]}})",
       false},
      {R"({"args":{"contents":"\u00e9\ud83c\u0041"}})", R"({"args":{"contents":"é�A"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nlohmann::json body = parse_call_json(c.text);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["args"]["contents"].is_binary(), c.marked);
    settle_unreadable_texts(body);
    EXPECT_EQ(body.dump(), c.settled);
  }
  EXPECT_TRUE(parse_call_json("{\"a\":").is_discarded());
  EXPECT_TRUE(parse_call_json(R"({"a":"\ud83c")").is_discarded());
}

Reply throws_runtime_error(const CommandArgs& a) {
  a.text("path");
  throw std::runtime_error("the disk went away");
}
Reply throws_other(const CommandArgs&) { throw 42; }

TEST(PageTexts, ACommandThatThrowsFailsThatCallAlone) {
  nlohmann::json args = {{"path", "/tmp"}};
  Reply failed = run_immediate("open_folder", args, throws_runtime_error);
  EXPECT_EQ(failed.kind, Reply::Kind::Error);
  EXPECT_EQ(failed.text, "command `open_folder` failed: the disk went away");
  EXPECT_EQ(run_immediate("open_folder", args, throws_other).text, "command `open_folder` failed");
  // A refusal keeps its own text.
  EXPECT_EQ(run_immediate("open_folder", nlohmann::json::object(), throws_runtime_error).text,
            "invalid args `path` for command `open_folder`: key 'path' not found");
  // The next call is answered as usual.
  EXPECT_EQ(reply_text(call("path_exists", R"({"path":"/"})")), "true");
}

TEST(PageTexts, JsonRepliesNeverThrowOnBytesThatAreNotText) {
  // Every path reaches the page as its text; should one slip past, the reply still goes out.
  Reply r = Reply::json(nlohmann::json{{"path", "/tmp/clip\xFF.mp4"}});
  EXPECT_EQ(r.text, "{\"path\":\"/tmp/clip\xEF\xBF\xBD.mp4\"}");
}

}  // namespace
