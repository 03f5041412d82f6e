#pragma once
// The host commands the page calls: which names there are, where each runs, and its reply.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/reply.h"
#include "base/sys.h"
#include "commands/args.h"
#include "commands/file_ops.h"

namespace vantrel {

// The shell's command handler: called on the main thread for every page call of a host
// command. Answers true for the command names (and then replies exactly once through
// respond, now or later from the blocking pool) and false for any other name, without replying.
bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond);

// The same commands, every one run on the calling thread before it returns, for a caller that
// has chosen a call that finishes at once.
bool run_command_here(const std::string& name, const nlohmann::json& args, const Responder& respond);

// read_range's arguments, read and refused exactly as the command reads them, for a caller that
// reads the bytes into a buffer of its own.
struct RangeArgs {
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t len = 0;
};
Result<RangeArgs> read_range_args(const nlohmann::json& args);

// export_file's arguments, read and refused as the command reads them.
Result<ExportCall> export_file_args(const nlohmann::json& args);
// Runs the body of an immediate command on the calling thread: a refusal becomes its text, and any
// exception the body throws becomes a failure of this call alone (command_failure_text). Task
// commands get the same from the task pool (task_failure_text).
Reply run_immediate(std::string_view command, const nlohmann::json& args, Reply (*body)(const CommandArgs&));

std::string command_failure_text(std::string_view command, const char* message);

}  // namespace vantrel
