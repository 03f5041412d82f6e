// Building the access rules: a manifest per command group and the grant for the main window.
#include "app/access.h"

#include <set>

namespace vantrel {
namespace {

// The identifier is prefix plus name and the command list holds one command, e.g. ("allow-",
// "ask", "message") gives "allow-ask" for the message command.
Permission make(const std::string& prefix, const std::string& name, const std::string& command) {
  return {prefix + name, {command}};
}

PermissionManifest manifest_for(const CommandGroup& g) {
  PermissionManifest m{g.name, {}, {}};
  // Dialog's permissions come from the name table below, not from its command lists, and its
  // default set allows every name.
  if (g.name == "dialog") {
    // ask and confirm are message boxes too
    const std::pair<const char*, const char*> names[] = {
        {"ask", "message"}, {"confirm", "message"}, {"message", "message"}, {"open", "open"}, {"save", "save"}};
    for (auto [name, command] : names) {
      m.permissions.push_back(make("allow-", name, command));
      m.permissions.push_back(make("deny-", name, command));
      m.default_set.push_back(std::string("allow-") + name);
    }
    return m;
  }
  for (const auto& c : g.commands) {
    m.permissions.push_back(make("allow-", c, c));
    m.permissions.push_back(make("deny-", c, c));
  }
  // Default names are not checked against the commands; one without a matching permission grants
  // nothing below.
  for (const auto& c : g.defaults) m.default_set.push_back("allow-" + c);
  return m;
}

}  // namespace

// A pattern that fails to compile returns before any rule is built. Each grant created here is
// local-only.
Result<AccessRules> build_access_rules(const std::string& window_pattern) {
  auto pattern = GlobPattern::compile(window_pattern);
  if (!pattern) return pattern.failure();
  AccessRules rules;
  PermissionManifest core{"core", {}, {}};
  for (const auto& g : shell_command_groups()) {
    PermissionManifest m = manifest_for(g);
    // Dialog has no entry in the core default set, though its own default set still grants its
    // commands below.
    if (g.name != "dialog") core.default_set.push_back(g.name + ":default");
    // The grant is the default sets' commands, each once.
    std::set<std::string> granted;
    // The set keeps each command once: allow-ask, allow-confirm and allow-message all name
    // message.
    for (const auto& id : m.default_set)
      for (const auto& p : m.permissions)
        if (p.identifier == id) granted.insert(p.commands.begin(), p.commands.end());
    // Walking the group's commands keeps their declared order and grants only commands the group
    // has.
    for (const auto& c : g.commands)
      if (granted.count(c)) rules.allowed.push_back({g.name, c, *pattern, true});
    rules.manifests.push_back(std::move(m));
  }
  // Added after the loop but placed first, so core leads the groups, which keep the order of
  // shell_command_groups.
  rules.manifests.insert(rules.manifests.begin(), std::move(core));
  return rules;
}

// The first grant matching group, command and window label decides; none gives false. Rules from
// build_access_rules hold only local-only grants, so for them a remote page's call is always
// refused.
bool AccessRules::allows(const std::string& group, const std::string& command, const std::string& window_label,
                         bool local_content) const {
  for (const auto& g : allowed) {
    if (g.group != group || g.command != command) continue;
    if (g.local_only && !local_content) continue;
    if (g.window.matches(window_label)) return true;
  }
  return false;
}

}  // namespace vantrel
