/*
 * Tests glob matching and the access checker built from interface_permissions(). Glob matching is
 * case-sensitive and must cover the whole text; '*' matches any run including none, and '?'
 * matches exactly one character. The checker tests confirm that granted commands pass only for
 * window "main" on local pages. Every other command is refused with one fixed message, and
 * url_in_scope admits only some URL schemes.
 */
#include <gtest/gtest.h>

#include "app_permissions.hpp"
#include "platform/shell/access_checker.hpp"

namespace tavik::platform {
namespace {

TEST(GlobMatches, FollowsStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // "*.png" fails against "x.png.exe" because the pattern must reach the end of the text, not just
  // appear in it. "m?in" fails against "min" because '?' cannot match nothing.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"*", "", true},
      {"m*", "main", true},
      {"*n", "main", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"https://*", "https://a", true},
      {"https://*", "https://", true},
      {"https://*", "HTTPS://a", false},
      {"https://*", "http://a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*.png", "x.png.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(AccessChecker, AdmitsOnlyGrantedCommandsFromWindowMainOnLocalPages) {
  const AccessChecker checker(interface_permissions());
  const CallOrigin main{"main", ExecutionContext::Local};
  for (const char* granted : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                              "plugin:window|start_dragging", "plugin:dialog|open", "plugin:process|restart",
                              "plugin:opener|open_url", "plugin:event|listen", "plugin:updater|check"}) {
    EXPECT_TRUE(checker.check(granted, main).ok()) << granted;
    // Each granted command is also tried from another window and from a remote context. Both must
    // fail, so a grant depends on the caller's origin as well as the command name.
    EXPECT_FALSE(checker.check(granted, CallOrigin{"second", ExecutionContext::Local}).ok()) << granted;
    EXPECT_FALSE(checker.check(granted, CallOrigin{"main", ExecutionContext::Remote}).ok()) << granted;
  }
  for (const char* refused : {"plugin:window|set_title", "plugin:window|maximize", "plugin:dialog|save",
                              "plugin:dialog|message", "plugin:process|exit", "plugin:webview|create_webview",
                              "plugin:window|close ", "plugin:Window|close", "get_app_info"}) {
    auto answer = checker.check(refused, main);
    ASSERT_FALSE(answer.ok()) << refused;
    EXPECT_EQ(answer.error(),
              std::string(refused) + " not allowed: the interface's permissions do not grant it to window \"main\"");
  }
}

TEST(AccessChecker, OpensOnlyWebMailAndPhoneAddresses) {
  const AccessChecker checker(interface_permissions());
  for (const char* url : {"https://example.test/a", "http://example.test", "mailto:a@example.test", "tel:+49123"}) {
    EXPECT_TRUE(checker.url_in_scope(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "HTTPS://example.test",
                          "Mailto:a@example.test", "ftp://example.test", "https:example.test", " https://x", ""}) {
    EXPECT_FALSE(checker.url_in_scope(url)) << url;
  }
}

}  // namespace
}  // namespace tavik::platform
