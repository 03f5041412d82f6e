#pragma once
// The blocking pool that runs the task commands' jobs off the main thread.
#include <functional>
#include <string>

#include "shell/reply.h"

namespace vantrel {

// Runs job on a thread of the process-wide pool and sends its reply through respond exactly
// once. A job that throws replies with a failure text naming the command and the exception's
// message.
void run_task(std::string command, std::function<Reply()> job, Responder respond);

// The reply for a job that ended by throwing.
std::string task_failure_text(const std::string& command, const char* message);

}  // namespace vantrel
