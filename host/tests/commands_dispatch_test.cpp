// The command dispatch: which names are handled, argument refusals, reply forms, and the task
// pool's replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <vector>

#include "commands/task_pool.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;

// Each name is called once with "{}". A handled call gives exactly one Error reply, and its text
// names the first key that command reads. For example, export_file reads src before destDir, mode
// and name.
TEST(CommandDispatch, HandlesExactlyTheEightNames) {
  // With an empty argument object every command refuses its first key, which shows both that the
  // call was handled and which key the table reads first.
  struct Case {
    const char* name;
    const char* first_key;
  } handled[] = {
      // clang-format off
      {"make_dir", "path"},    {"test_log", "msg"},       {"write_text", "path"},  {"path_exists", "path"},
      {"open_folder", "path"}, {"scan_folder", "path"},   {"read_range", "path"},  {"export_file", "src"},
      // clang-format on
  };
  for (const Case& c : handled) {
    CallResult r = call(c.name, "{}");
    ASSERT_TRUE(r.handled) << c.name;
    EXPECT_EQ(r.replies, 1) << c.name;
    EXPECT_EQ(r.reply->kind, Reply::Kind::Error) << c.name;
    EXPECT_EQ(r.reply->text, std::string("invalid args `") + c.first_key + "` for command `" + c.name + "`: key '" +
                                 c.first_key + "' not found");
  }
  // These differ from a handled name by case, one character, a space, a suffix or a trailing NUL.
  // None is handled, and an unhandled call gives no reply at all. The last name is built with an
  // explicit length of 12 so that the NUL is kept; a plain const char* would end at it.
  const std::string not_handled[] = {
      "Make_dir",  "MAKE_DIR", "make_dirs",  "make_di", "read_range ",  " read_range",
      "readRange", "export",   "path_exist", "",        "open_folderX", std::string("scan_folder\0", 12)};
  for (const std::string& name : not_handled) {
    CallResult r = call(name, "{}");
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.replies, 0) << name;
  }
}

// Checks how read_range refuses start and len. Every refusal names the key, then the whole-number
// rule, then how the value was read. Numbers are written as the JSON library dumps them, so -0
// shows as 0, 1e3 as 1000.0, and 2^64 as a double. Values that are not numbers show by type name.
TEST(CommandDispatch, RefusesWholeNumbersThatAreNotPlainUnsignedIntegers) {
  TempDir dir;
  write_file(dir / "f.bin", "0123456789");
  const std::string path = "\"path\":\"" + dir / "f.bin" + "\"";
  const std::string start_refusal = "invalid args `start` for command `read_range`: ";
  // The largest value in this rule is 2^64 - 1, the top of std::uint64_t. That is why
  // 18446744073709551616 is refused below.
  const std::string whole_rule =
      "type must be a whole number from 0 to 18446744073709551615 written without sign, fraction or exponent, but is ";
  struct Case {
    std::string rest;  // the other keys, after path
    std::string want;
  } cases[] = {
      {"\"start\":-1,\"len\":1", start_refusal + whole_rule + "-1"},
      {"\"start\":-0,\"len\":1", start_refusal + whole_rule + "0"},
      {"\"start\":1.5,\"len\":1", start_refusal + whole_rule + "1.5"},
      {"\"start\":1.0,\"len\":1", start_refusal + whole_rule + "1.0"},
      {"\"start\":1e3,\"len\":1", start_refusal + whole_rule + "1000.0"},
      {"\"start\":18446744073709551616,\"len\":1", start_refusal + whole_rule + "1.8446744073709552e+19"},
      {"\"start\":null,\"len\":1", start_refusal + whole_rule + "null"},
      {"\"start\":\"1\",\"len\":1", start_refusal + whole_rule + "string"},
      {"\"len\":1", start_refusal + "key 'start' not found"},
      {"\"start\":0,\"len\":-5", "invalid args `len` for command `read_range`: " + whole_rule + "-5"},
      {"\"start\":0", "invalid args `len` for command `read_range`: key 'len' not found"},
  };
  for (const Case& c : cases) {
    CallResult r = call("read_range", "{" + path + "," + c.rest + "}");
    ASSERT_TRUE(r.reply) << c.rest;
    EXPECT_EQ(r.reply->kind, Reply::Kind::Error) << c.rest;
    EXPECT_EQ(r.reply->text, c.want) << c.rest;
  }

  // The largest whole number passes the check; no byte lies that far.
  CallResult top = call("read_range", "{" + path + ",\"start\":18446744073709551615,\"len\":1}");
  // This is an ASSERT because the bytes are only meaningful on a Bytes reply. A start past the end
  // reads nothing rather than failing.
  ASSERT_EQ(top.reply->kind, Reply::Kind::Bytes);
  EXPECT_TRUE(top.reply->bytes.empty());
  // len 0 is a valid length.
  CallResult empty = call("read_range", "{" + path + ",\"start\":3,\"len\":0}");
  ASSERT_EQ(empty.reply->kind, Reply::Kind::Bytes);
  EXPECT_TRUE(empty.reply->bytes.empty());
}

// The type named in each refusal comes from the JSON value. When the arguments are an array or
// null instead of an object, the first key lookup fails with the library's at() message.
TEST(CommandDispatch, RefusesTextsOfAnotherTypeAndArgumentsThatAreNoObject) {
  struct Case {
    const char* name;
    const char* args;
    const char* want;
  } cases[] = {
      {"path_exists", R"({"path":5})",
       "invalid args `path` for command `path_exists`: type must be string, but is number"},
      {"make_dir", R"({"path":null})", "invalid args `path` for command `make_dir`: type must be string, but is null"},
      {"test_log", R"({"msg":["a"]})", "invalid args `msg` for command `test_log`: type must be string, but is array"},
      {"export_file", R"({"src":"a","destDir":"b","name":"c","mode":true})",
       "invalid args `mode` for command `export_file`: type must be string, but is boolean"},
      {"scan_folder", R"(["path"])", "invalid args `path` for command `scan_folder`: cannot use at() with array"},
      {"open_folder", R"(null)", "invalid args `path` for command `open_folder`: cannot use at() with null"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(call(c.name, c.args)), c.want) << c.name << " " << c.args;
}

// find_arg gives nullopt instead of throwing whenever the value is missing or not of the asked
// kind. Numbers that are negative or fractional never pass as std::uint64_t.
TEST(FindArg, TakesOnlyAValueOfTheKindAsked) {
  const nlohmann::json args = parse_call_json(
      R"({"name":"clip.mp4","empty":"","yes":true,"count":7,"minus":-1,"half":1.5,"none":null,"half char":"\ud83c"})");
  struct Case {
    const char* key;
    std::optional<std::string_view> text;
    std::optional<bool> flag;
    std::optional<std::uint64_t> whole;
  } cases[] = {
      {"name", "clip.mp4", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"yes", std::nullopt, true, std::nullopt},
      {"count", std::nullopt, std::nullopt, 7},
      {"minus", std::nullopt, std::nullopt, std::nullopt},
      {"half", std::nullopt, std::nullopt, std::nullopt},
      {"none", std::nullopt, std::nullopt, std::nullopt},
      {"half char", std::nullopt, std::nullopt, std::nullopt},  // no text until it is settled
      {"missing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_arg<std::string_view>(args, c.key), c.text) << c.key;
    EXPECT_EQ(find_arg<bool>(args, c.key), c.flag) << c.key;
    EXPECT_EQ(find_arg<std::uint64_t>(args, c.key), c.whole) << c.key;
  }
  // These are three non-object argument forms: an array, a bare string and a null JSON value. Each
  // one yields nullopt rather than an exception.
  for (const nlohmann::json& not_object : {nlohmann::json::array({"name"}), nlohmann::json("name"), nlohmann::json()})
    EXPECT_EQ(find_arg<std::string_view>(not_object, "name"), std::nullopt) << not_object.dump();
}

// The missing-key check must come before any directory creation. Otherwise the parents of target
// would already exist when the refusal comes.
TEST(CommandDispatch, RefusalComesBeforeAnyWork) {
  TempDir dir;
  const std::string target = dir / "made/deeper/out.txt";
  CallResult r = call("write_text", R"({"path":")" + target + R"("})");
  EXPECT_EQ(reply_text(r), "invalid args `contents` for command `write_text`: key 'contents' not found");
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));

  // export_file reads all four keys before it makes destDir.
  r = call("export_file", R"({"src":"x","destDir":")" + dir / "post" + R"(","name":"a.mp4"})");
  EXPECT_EQ(reply_text(r), "invalid args `mode` for command `export_file`: key 'mode' not found");
  EXPECT_FALSE(std::filesystem::exists(dir / "post"));
}

// Each successful Json reply carries dumped JSON text. That is null for commands with no result, a
// bool for path_exists, and a quoted string for export_file. Failures give the operating system's
// text with its error number. Extra keys, like test_log's extra, are ignored.
TEST(CommandDispatch, RepliesInEachCommandsForm) {
  TempDir dir;
  write_file(dir / "clip.mp4", "abcdef");
  const std::string& d = dir.path();
  struct Case {
    const char* name;
    std::string args;
    Reply::Kind kind;
    std::string text;
  } cases[] = {
      {"test_log", R"({"msg":"hello","extra":[1,2]})", Reply::Kind::Json, "null"},
      {"make_dir", R"({"path":")" + d + R"(/new"})", Reply::Kind::Json, "null"},
      {"path_exists", R"({"path":")" + d + R"("})", Reply::Kind::Json, "true"},
      {"path_exists", R"({"path":")" + d + R"(/clip.mp4"})", Reply::Kind::Json, "false"},
      {"write_text", R"({"path":")" + d + R"(/plan.csv","contents":"a,b\n"})", Reply::Kind::Json, "null"},
      {"export_file", R"({"src":")" + d + R"(/clip.mp4","destDir":")" + d + R"(/post","name":"01.mp4","mode":"link"})",
       Reply::Kind::Json, "\"linked\""},
      {"export_file", R"({"src":")" + d + R"(/clip.mp4","destDir":")" + d + R"(/post","name":"02.mp4","mode":"copy"})",
       Reply::Kind::Json, "\"copied\""},
      {"export_file", R"({"src":")" + d + R"(/gone.mp4","destDir":")" + d + R"(/post","name":"03.mp4","mode":"copy"})",
       Reply::Kind::Error, "No such file or directory (os error 2)"},
      {"scan_folder", R"({"path":")" + d + R"(/new"})", Reply::Kind::Json, "[]"},
      {"scan_folder", R"({"path":")" + d + R"(/clip.mp4"})", Reply::Kind::Error,
       "That isn't a folder. Choose or drop a folder of footage."},
      {"make_dir", R"({"path":")" + d + R"(/clip.mp4/sub"})", Reply::Kind::Error, "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    CallResult r = call(c.name, c.args);
    ASSERT_TRUE(r.reply) << c.name;
    EXPECT_EQ(r.replies, 1) << c.name;
    EXPECT_EQ(r.reply->kind, c.kind) << c.name << " " << c.args;
    EXPECT_EQ(r.reply->text, c.text) << c.name << " " << c.args;
  }
  EXPECT_EQ(read_file(dir / "plan.csv"), "a,b\n");

  // read_range is the only command here that replies with Bytes rather than Json. Starting at 2
  // for 3 bytes of "abcdef" gives "cde".
  CallResult bytes = call("read_range", R"({"path":")" + d + R"(/clip.mp4","start":2,"len":3})");
  ASSERT_EQ(bytes.reply->kind, Reply::Kind::Bytes);
  EXPECT_EQ(std::string(bytes.reply->bytes.begin(), bytes.reply->bytes.end()), "cde");
}

// 200 reads are dispatched before any reply is awaited, so the tasks may overlap and finish in any
// order. Each callback owns its own promise, so each reply is matched to its call by position.
TEST(CommandDispatch, OverlappingTasksEachGetTheirOwnReply) {
  TempDir dir;
  std::string data;
  // Byte i of the file equals i, so a 4-byte read from start i must give i, i+1, i+2 and i+3. The
  // largest start, 199, ends at byte 202, inside the 256 bytes.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  write_file(dir / "ramp.bin", data);
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 200; ++i) {
    // The promise is held by shared_ptr and captured by value. It has to live until the callback
    // runs, which may be after this iteration ends.
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    std::string args = R"({"path":")" + dir / "ramp.bin" + R"(","start":)" + std::to_string(i) + R"(,"len":4})";
    // dispatch_command only reports whether the name was handled. The reply itself arrives later
    // through the callback.
    ASSERT_TRUE(
        dispatch_command("read_range", nlohmann::json::parse(args), [p](Reply r) { p->set_value(std::move(r)); }));
  }
  for (int i = 0; i < 200; ++i) {
    Reply r = replies[i].get();
    ASSERT_EQ(r.kind, Reply::Kind::Bytes);
    EXPECT_EQ(r.bytes, Bytes({std::uint8_t(i), std::uint8_t(i + 1), std::uint8_t(i + 2), std::uint8_t(i + 3)}));
  }
}

// run_task turns a throwing job into an Error reply with the command name in it. For a
// std::exception, the what() text follows a colon. A thrown non-exception value such as 7 gives
// only the prefix.
TEST(TaskPool, AJobThatThrowsRepliesThatTheTaskFailed) {
  struct Case {
    std::function<Reply()> job;
    std::string want;
  } cases[] = {
      {[]() -> Reply { throw std::runtime_error("out of luck"); }, "task for command `read_range` failed: out of luck"},
      {[]() -> Reply { throw std::bad_alloc(); }, "task for command `read_range` failed: std::bad_alloc"},
      {[]() -> Reply { throw 7; }, "task for command `read_range` failed"},
  };
  for (Case& c : cases) {
    std::promise<Reply> p;
    // p is captured by reference here. That works because the future is waited on within this same
    // iteration, so p outlives the callback.
    run_task("read_range", c.job, [&p](Reply r) { p.set_value(std::move(r)); });
    Reply r = p.get_future().get();
    EXPECT_EQ(r.kind, Reply::Kind::Error);
    EXPECT_EQ(r.text, c.want);
  }
}
