#pragma once
// Internals shared by the GTK shell's files.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace vantrel::shell::gtk {

// Runs fn on the main thread (now when already there is not assumed: always queued).
void on_main_thread(std::function<void()> fn);

// Serialises a value for the page; invalid UTF-8 (odd file names) becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

// Answers the scripted-dialog queue of the automation build; false when nothing is queued (or
// in the production build, which has no such queue).
bool take_scripted_answer(nlohmann::json& answer);
void queue_scripted_answer(nlohmann::json answer);

}  // namespace vantrel::shell::gtk
