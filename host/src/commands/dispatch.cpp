#include "commands/dispatch.h"

namespace vantrel {

bool dispatch_command(const std::string&, const nlohmann::json&, Responder) { return false; }

}  // namespace vantrel
