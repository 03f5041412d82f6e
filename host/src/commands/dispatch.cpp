#include "commands/dispatch.h"

#include <string_view>

#include "commands/args.h"
#include "commands/file_ops.h"
#include "commands/immediate.h"
#include "commands/scan.h"
#include "commands/task_pool.h"

namespace vantrel {

namespace {

Reply null_or_error(const MaybeError& failed) { return failed ? Reply::error(*failed) : Reply::json(nullptr); }

template <class T, class Make>
Reply reply_from(Result<T>&& result, Make make) {
  return result.ok() ? make(std::move(result.value())) : Reply::error(result.error());
}

// Each body reads its arguments in the order of the command table; a refusal throws before any
// work is done.

Reply make_dir(const CommandArgs& a) { return null_or_error(make_dirs(a.text("path"))); }

Reply test_log(const CommandArgs& a) {
  a.text("msg");  // required, then ignored
  return Reply::json(nullptr);
}

Reply write_text(const CommandArgs& a) {
  std::string path = a.text("path");
  std::string contents = a.text("contents");
  std::optional<std::string> root = a.optional_text("root");  // the folder the person chose
  return null_or_error(write_text_file(path, contents, root));
}

Reply path_exists(const CommandArgs& a) { return Reply::json(folder_exists(a.text("path"))); }

Reply open_folder(const CommandArgs& a) { return null_or_error(open_in_file_manager(a.text("path"))); }

Reply scan_folder(const CommandArgs& a) {
  return reply_from(walk_media_folder(a.text("path")), [](std::vector<ScanEntry> entries) {
    // Serialized here rather than through Reply::json, which would sort the keys.
    return Reply{Reply::Kind::Json, scan_entries_json(entries), {}};
  });
}

RangeArgs range_args(const CommandArgs& a) {
  RangeArgs r;
  r.path = a.text("path");
  r.start = a.whole("start");
  r.len = a.whole("len");
  return r;
}

Reply read_range(const CommandArgs& a) {
  RangeArgs r = range_args(a);
  return reply_from(read_file_range(r.path, r.start, r.len), [](Bytes b) { return Reply::raw(std::move(b)); });
}

Reply export_file(const CommandArgs& a) {
  std::string src = a.text("src");
  std::string dest_dir = a.text("destDir");
  std::string name = a.text("name");
  std::string mode = a.text("mode");
  std::optional<std::string> root = a.optional_text("root");  // the folder the person chose
  return reply_from(place_export_file(src, dest_dir, name, mode, root), [](std::string s) { return Reply::json(s); });
}

struct Command {
  std::string_view name;
  bool task;  // runs on the blocking pool and replies later
  Reply (*run)(const CommandArgs&);
};

constexpr Command kCommands[] = {
    {"make_dir", false, make_dir},       {"test_log", false, test_log},       {"write_text", false, write_text},
    {"path_exists", false, path_exists}, {"open_folder", false, open_folder}, {"scan_folder", true, scan_folder},
    {"read_range", true, read_range},    {"export_file", true, export_file},
};

Reply run_command(const Command& c, const nlohmann::json& args) {
  try {
    return c.run(CommandArgs(c.name, args));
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

bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond) {
  const Command* c = find_command(name);
  if (!c) return false;
  if (c->task)
    run_task(name, [c, args] { return run_command(*c, args); }, std::move(respond));
  else
    respond(run_command(*c, args));
  return true;
}

bool run_command_here(const std::string& name, const nlohmann::json& args, Responder respond) {
  const Command* c = find_command(name);
  if (!c) return false;
  respond(run_command(*c, args));
  return true;
}

Result<RangeArgs> read_range_args(const nlohmann::json& args) {
  try {
    return range_args(CommandArgs("read_range", args));
  } catch (const ArgRefusal& refusal) {
    return Result<RangeArgs>::failure(refusal.what());
  }
}

}  // namespace vantrel
