#include <gtest/gtest.h>

#include "platform/update/semantic_version.hpp"

namespace tavik::platform::update {
namespace {

TEST(SemanticVersion, ReadsOnlyTheStrictForm) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"0.2.10", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0+build.7", true},
      {"1.0.0-rc-1+sha.5114f85", true},
      {"18446744073709551615.0.0", true},
      {"v0.2.10", false},
      {"0.2", false},
      {"0.2.10.1", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.0.0-", false},
      {"1.0.0-01", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"", false},
      {"1.0.0-a_b", false},
      {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text).ok(), c.valid) << c.text;
  }
  EXPECT_EQ(parse_semantic_version("v1.0.0").error(), "invalid semantic version \"v1.0.0\"");
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is strictly newer than the one before it.
  const char* ascending[] = {
      "0.2.9",      "0.2.10",       "0.2.11",        "0.10.0",     "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "2.0.0"};
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    const SemanticVersion older = parse_semantic_version(ascending[i - 1]).value();
    const SemanticVersion newer = parse_semantic_version(ascending[i]).value();
    EXPECT_LT(older, newer) << ascending[i - 1] << " < " << ascending[i];
    EXPECT_GT(newer, older);
  }
  // Build metadata does not make a version newer.
  EXPECT_EQ(parse_semantic_version("1.0.0+a").value(), parse_semantic_version("1.0.0+b").value());
  EXPECT_EQ(parse_semantic_version("1.0.0-rc.1+x").value().to_text(), "1.0.0-rc.1+x");
}

}  // namespace
}  // namespace tavik::platform::update
