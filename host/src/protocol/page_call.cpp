// A page call's reading and checks, shared by the window and the web-process extension.
#include "protocol/page_call.h"

#include <sys/stat.h>

#include <cstring>

#include "base/path_text.h"
#include "base/sys.h"
#include "commands/args.h"

namespace vantrel {

std::optional<nlohmann::json> parse_call_body(std::string_view text) {
  nlohmann::json body = parse_call_json(text);
  if (!body.is_object()) return std::nullopt;
  // Only host commands refuse a text that holds half a character; elsewhere it reads as U+FFFD.
  auto route = body.find("route");
  if (route == body.end() || *route != "invoke") settle_unreadable_texts(body);
  return body;
}

bool carries_key(const nlohmann::json& body, std::string_view key) {
  return find_arg<std::string_view>(body, "key") == key;
}

std::string call_field(const nlohmann::json& body, const char* name) {
  return std::string(find_arg<std::string_view>(body, name).value_or(""));
}

nlohmann::json call_args(const nlohmann::json& body) {
  auto a = body.find("args");
  return a != body.end() ? *a : nlohmann::json::object();
}

bool is_app_page(const char* uri) { return uri && std::strncmp(uri, kAppOrigin.data(), kAppOrigin.size()) == 0; }

bool is_file_command(std::string_view cmd) {
  return cmd == "read_range" || cmd == "path_exists" || cmd == "export_file" || cmd == "write_text" ||
         cmd == "decode_photo";
}

namespace {

// A copy this small takes about as long as handing it to a worker and back.
constexpr off_t kSmallCopy = 1 << 20;

}  // namespace

bool finishes_at_once(std::string_view cmd, const nlohmann::json& args) {
  if (cmd == "path_exists") return true;
  if (cmd != "export_file") return false;
  auto src = find_arg<std::string_view>(args, "src");
  if (!src || !find_arg<std::string_view>(args, "destDir") || !find_arg<std::string_view>(args, "mode")) return false;
  const std::string from_path = text_to_path(*src);
  if (has_nul(from_path)) return false;
  struct stat from;
  return ::stat(from_path.c_str(), &from) == 0 && S_ISREG(from.st_mode) && from.st_size <= kSmallCopy;
}

}  // namespace vantrel
