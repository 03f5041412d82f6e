#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "shell/reply.h"

namespace vantrel {

// The shell's command handler: called on the main thread for every page call of a host
// command. Answers true for the eight command names (and then replies exactly once through
// respond, now or later from the blocking pool) and false for any other name, without replying.
bool dispatch_command(const std::string& name, const nlohmann::json& args, Responder respond);

}  // namespace vantrel
