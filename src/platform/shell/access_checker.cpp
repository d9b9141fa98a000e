/*
 * Answers two questions from the resolved permissions: whether a plug-in command may run for the
 * calling window and context, and whether an address may be opened. Both rest on glob_matches,
 * where "*" in a pattern is never literal.
 */
#include "platform/shell/access_checker.hpp"

namespace tavik::platform {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-tracking point for the last "*": linear
  // in practice and never recursive, whatever the pattern.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  // Example "a*c" against "abbc": "a" matches, the star records p=1 and t=1, "c" fails on each "b"
  // so the star takes one more character each time, then "c" matches and p ends at 3, the
  // pattern's size.
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<Unit, std::string> AccessChecker::check(std::string_view command_key, const CallOrigin& origin) const {
  const auto it = permissions_.allowed.find(command_key);
  if (it != permissions_.allowed.end()) {
    for (const CommandGrant& grant : it->second) {
      // A grant counts only for the exact context of the call; a missing key and a grant that
      // matches no window give the same refusal.
      if (grant.context != origin.context) continue;
      for (const std::string& pattern : grant.windows) {
        if (glob_matches(pattern, origin.window_label)) return Unit{};
      }
    }
  }
  return make_err(std::string(command_key) + " not allowed: the interface's permissions do not grant it to window \"" +
                  origin.window_label + "\"");
}

bool AccessChecker::url_in_scope(std::string_view url) const {
  // Denials are checked first, so a denied address stays out even when an allowed pattern also
  // covers it; with no allowed patterns nothing is in scope.
  for (const UrlScopeEntry& denied : permissions_.opener_denied_urls) {
    if (glob_matches(denied.url, url)) return false;
  }
  for (const UrlScopeEntry& allowed : permissions_.opener_allowed_urls) {
    if (glob_matches(allowed.url, url)) return true;
  }
  return false;
}

}  // namespace tavik::platform
