// The host commands' table: each name, where it runs, and the body that reads its arguments.
#include "commands/dispatch.h"

#include <string_view>

#include "commands/args.h"
#include "commands/clip_frame.h"
#include "commands/file_ops.h"
#include "commands/immediate.h"
#include "commands/photo_decode.h"
#include "commands/scan.h"
#include "commands/task_pool.h"

namespace vantrel {

namespace {

Reply null_or_error(const Result<void>& done) { return done ? Reply::json(nullptr) : Reply::error(done.error()); }

template <class T, class Make>
Reply reply_from(Result<T>&& result, Make make) {
  return result.ok() ? make(std::move(result.value())) : Reply::error(result.error());
}

// Each body reads its arguments in the order of the command table; a refusal throws before any
// work is done.

Reply make_dir(const CommandArgs& a) { return null_or_error(make_dirs(a.path("path"))); }

Reply test_log(const CommandArgs& a) {
  a.text("msg");  // required, then ignored
  return Reply::json(nullptr);
}

Reply write_text(const CommandArgs& a) {
  std::string path = a.path("path");
  std::string contents = a.text("contents");
  std::optional<std::string> root = a.optional_path("root");  // the folder the person chose
  std::string run = a.optional_text("run").value_or("");      // the export run it ends
  return null_or_error(write_text_file(path, contents, root, run));
}

Reply path_exists(const CommandArgs& a) { return Reply::json(folder_exists(a.path("path"))); }

Reply open_folder(const CommandArgs& a) { return null_or_error(open_in_file_manager(a.path("path"))); }

Reply scan_folder(const CommandArgs& a) {
  // Written by the scan rather than through Reply::json, which would sort the keys.
  return reply_from(scan_folder_json(a.path("path")), [](std::string json) {
    return Reply{Reply::Kind::Json, std::move(json), {}};
  });
}

RangeArgs range_args(const CommandArgs& a) {
  RangeArgs r;
  r.path = a.path("path");
  r.start = a.whole("start");
  r.len = a.whole("len");
  return r;
}

Reply read_range(const CommandArgs& a) {
  RangeArgs r = range_args(a);
  return reply_from(read_file_range(r.path, r.start, r.len), [](Bytes b) { return Reply::raw(std::move(b)); });
}

// A JPEG photo at the size the page will show it; the page decodes anything refused here itself.
Reply decode_photo(const CommandArgs& a) {
  std::string path = a.path("path");
  std::uint64_t width = a.whole("width");
  if (width == 0 || width > kMostDecodeWidth) return Reply::error(std::string(kNotJpegText));
  return reply_from(decode_photo_file(path, static_cast<std::uint32_t>(width)),
                    [](Bytes b) { return Reply::raw(std::move(b)); });
}

// A clip's thumbnail frame; the page makes anything refused here with its own player.
Reply decode_clip(const CommandArgs& a) {
  std::string path = a.path("path");
  std::uint64_t width = a.whole("width");
  if (width == 0 || width > kMostDecodeWidth) return Reply::error(std::string(kNoClipFrameText));
  return reply_from(decode_clip_frame_file(path, static_cast<std::uint32_t>(width)),
                    [](Bytes b) { return Reply::raw(std::move(b)); });
}

ExportCall export_args(const CommandArgs& a) {
  ExportCall c;
  c.src = a.path("src");
  c.dest_dir = a.path("destDir");
  c.name = a.path("name");
  c.mode = a.text("mode");
  c.root = a.optional_path("root");             // the folder the person chose
  c.run = a.optional_text("run").value_or("");  // the export run the call belongs to
  return c;
}

Reply export_file(const CommandArgs& a) {
  return reply_from(place_export_file(export_args(a)), [](const std::string& s) { return Reply::json(s); });
}

struct Command {
  std::string_view name;
  bool task;  // runs on the blocking pool and replies later
  Reply (*run)(const CommandArgs&);
};

constexpr Command kCommands[] = {
    {"make_dir", false, make_dir},       {"test_log", false, test_log},      {"write_text", false, write_text},
    {"path_exists", false, path_exists}, {"open_folder", true, open_folder}, {"scan_folder", true, scan_folder},
    {"read_range", true, read_range},    {"export_file", true, export_file}, {"decode_photo", true, decode_photo},
    {"decode_clip", true, decode_clip},
};

// A refusal becomes the reply; anything else thrown goes on to the caller (the task pool for a task).
Reply read_and_run(std::string_view command, const nlohmann::json& args, Reply (*body)(const CommandArgs&)) {
  try {
    return body(CommandArgs(command, args));
  } catch (const ArgRefusal& refusal) {
    return Reply::error(refusal.what());
  }
}

const Command* find_command(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;  // byte for byte, length first
  return nullptr;
}

}  // namespace

std::string command_failure_text(std::string_view command, const char* message) {
  std::string text = "command `";
  text += command;
  text += "` failed";
  if (message && *message) {
    text += ": ";
    text += message;
  }
  return text;
}

Reply run_immediate(std::string_view command, const nlohmann::json& args, Reply (*body)(const CommandArgs&)) {
  try {
    return read_and_run(command, args, body);
  } catch (const std::exception& e) {
    // Only this call fails; the window and every other call go on.
    return Reply::error(command_failure_text(command, e.what()));
  } catch (...) {
    return Reply::error(command_failure_text(command, nullptr));
  }
}

bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond) {
  const Command* c = find_command(name);
  if (!c) return false;
  if (!c->task) {
    respond(run_immediate(c->name, args, c->run));
    return true;
  }
  auto job = [c, args] { return read_and_run(c->name, args, c->run); };
  run_task(name, std::move(job), std::move(respond));
  return true;
}

bool run_command_here(const std::string& name, const nlohmann::json& args, const Responder& respond) {
  const Command* c = find_command(name);
  if (!c) return false;
  if (!c->task) {
    respond(run_immediate(c->name, args, c->run));
    return true;
  }
  respond(run_task_here(name, [c, &args] { return read_and_run(c->name, args, c->run); }));
  return true;
}

Result<ExportCall> export_file_args(const nlohmann::json& args) {
  try {
    return export_args(CommandArgs("export_file", args));
  } catch (const ArgRefusal& refusal) {
    return fail(refusal.what());
  }
}

Result<RangeArgs> read_range_args(const nlohmann::json& args) {
  try {
    return range_args(CommandArgs("read_range", args));
  } catch (const ArgRefusal& refusal) {
    return fail(refusal.what());
  }
}

}  // namespace vantrel
