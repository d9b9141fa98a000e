/*
 * Tests the pieces that guard calls into the shell: call tokens, strict percent-decoding and
 * refuse_call. A token must be 64 lowercase hex digits, differ between calls, and compare equal
 * only when length and content are identical. refuse_call is checked against a table of method,
 * token and origin combinations, each with its expected status or 0 when the call is taken.
 */
#include <gtest/gtest.h>

#include "platform/shell/call_gate.hpp"
#include "platform/shell/call_token.hpp"
#include "platform/text/percent_decode.hpp"

namespace tavik::platform {
namespace {

TEST(CallToken, IsSixtyFourHexDigitsAndNewEachTime) {
  const std::string first = new_call_token();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_call_token());
  EXPECT_TRUE(same_token(first, first));
  // Shorter and longer tokens and a change in the last character all fail, so the comparison
  // covers length and every byte.
  EXPECT_FALSE(same_token(first.substr(0, 63), first));
  EXPECT_FALSE(same_token(first + "0", first));
  EXPECT_FALSE(same_token("", first));
  std::string last_changed = first;
  // Swaps the final digit for a different one, whatever it was.
  last_changed.back() = last_changed.back() == '0' ? '1' : '0';
  EXPECT_FALSE(same_token(last_changed, first));
}

TEST(PercentDecodeStrict, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percent_decode_strict("plugin%3Awindow%7Cclose"), "plugin:window|close");
  EXPECT_EQ(percent_decode_strict("get_app_info"), "get_app_info");
  EXPECT_EQ(percent_decode_strict("%e4%b8%ad"), "中");
  EXPECT_EQ(percent_decode_strict("a%00b"), std::string("a\0b", 3));
  // Each broken input has a '%' without two hex digits after it, at the end or in the middle.
  for (const char* broken : {"%", "%4", "%zz", "a%g1", "ab%"}) {
    EXPECT_FALSE(percent_decode_strict(broken).has_value()) << broken;
  }
}

}  // namespace
}  // namespace tavik::platform

namespace tavik::platform {
namespace {

TEST(CallGate, TakesOnlyPostedCallsWithTheTokenFromOurOwnOrigin) {
  const std::string token(64, 'a');
  const std::string own = "tavik://localhost";
  const std::string last_wrong = std::string(63, 'a') + "b";
  struct Case {
    const char* method;
    std::optional<std::string_view> token;
    std::optional<std::string_view> origin;
    int refused_with;  // 0: taken
  };
  // A missing origin is taken, but a given origin must equal own exactly: a longer host, other
  // case or "null" get 403. So do a missing, shortened or last-digit-wrong token. A method other
  // than POST gets 405.
  const Case cases[] = {
      {"POST", token, std::nullopt, 0},
      {"POST", token, own, 0},
      {"POST", token, "https://evil.example", 403},
      {"POST", token, "null", 403},
      {"POST", token, "tavik://localhost.evil", 403},
      {"POST", token, "TAVIK://localhost", 403},
      {"POST", std::nullopt, std::nullopt, 403},
      {"POST", std::string_view(token).substr(1), std::nullopt, 403},
      {"POST", last_wrong, std::nullopt, 403},
      {"GET", token, std::nullopt, 405},
      {"", token, std::nullopt, 405},
  };
  for (const Case& c : cases) {
    const auto refusal = refuse_call(c.method, c.token, c.origin, token, own);
    // A call that is taken counts as 0, so both outcomes compare against one field.
    EXPECT_EQ(refusal ? refusal->status : 0, c.refused_with)
        << c.method << " " << c.token.value_or("(none)") << " " << c.origin.value_or("(none)");
  }
}

}  // namespace
}  // namespace tavik::platform
