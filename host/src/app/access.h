#pragma once
// Which of the shell's own page-callable commands a page may call. Host commands are not
// governed here: the page may always call those.
#include <string>
#include <vector>

#include "app/glob.h"

namespace vantrel {

struct Permission {
  std::string identifier;             // "allow-<name>" or "deny-<name>"
  std::vector<std::string> commands;  // exactly one command
};

struct PermissionManifest {
  std::string group;
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // identifiers; for the core group, "<group>:default"
};

struct Grant {
  std::string group;
  std::string command;
  GlobPattern window;  // matched against the calling window's label
  bool local_only;     // only the application's own content, never a remote page
};

struct AccessRules {
  std::vector<PermissionManifest> manifests;
  std::vector<Grant> allowed;

  // A call is carried out only when it is granted for this window and this kind of content.
  bool allows(const std::string& group, const std::string& command, const std::string& window_label,
              bool local_content) const;
};

// Every command of each shell group, the manifests and the grant for the window pattern.
// Fails when the pattern does not compile.
Result<AccessRules> build_access_rules(const std::string& window_pattern);

// The shell's command groups and their commands, for the shell's own lookup.
struct CommandGroup {
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> defaults;  // the commands of its default set
};
const std::vector<CommandGroup>& shell_command_groups();

}  // namespace vantrel
