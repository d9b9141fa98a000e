#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform {

// Where a page may call a shell command from.
enum class ExecutionContext {
  Local,   // the interface's own embedded pages
  Remote,  // any page loaded from elsewhere
};

// One grant of a shell command: the context it holds in and glob patterns
// over the labels of the windows that may call it.
struct CommandGrant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;
};

// An entry of the opener's address scope: a glob over the whole address,
// where "*" matches any rest of it.
struct UrlScopeEntry {
  std::string url;
};

// The shell commands granted to the interface, already resolved from the
// permission sets: command key ("plugin:<module>|<command>") to its grants,
// plus the opener's address scope. Nothing is denied explicitly.
struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::vector<UrlScopeEntry> opener_allowed_urls;
  std::vector<UrlScopeEntry> opener_denied_urls;
};

// Who is calling: the label of the calling window and whether the page that
// calls is one of our embedded pages.
struct CallOrigin {
  std::string window_label;
  ExecutionContext context = ExecutionContext::Local;
};

// Glob matching as the permission and scope patterns use it: "*" any run of
// characters (also none), "?" one character, everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text);

// Consulted for every "plugin:" command before it runs.
class AccessChecker {
 public:
  explicit AccessChecker(ResolvedPermissions permissions) : permissions_(std::move(permissions)) {}

  // Success, or the refusal text that names the command.
  Result<Unit, std::string> check(std::string_view command_key, const CallOrigin& origin) const;

  // Whether the opener's scope lets `url` be opened.
  bool url_in_scope(std::string_view url) const;

  const ResolvedPermissions& permissions() const { return permissions_; }

 private:
  ResolvedPermissions permissions_;
};

}  // namespace tavik::platform
