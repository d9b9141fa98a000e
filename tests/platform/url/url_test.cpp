#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/url/url.hpp"
#include "support/url_cases.hpp"

using namespace tavik;
namespace support = tavik::testing;

namespace {

TEST(UrlCases, EveryCaseWithoutABaseParsesAsBrowsersDo) {
  const auto cases = support::url_cases_without_base();
  ASSERT_GT(cases.size(), 500u);
  std::size_t passed = 0;
  std::set<std::string> differing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = platform::parse_url(c.input);
    bool same = false;
    if (c.failure) {
      same = !url;
    } else {
      same = url && url->scheme == c.scheme && url->href() == c.href && url->pathname() == c.pathname;
    }
    if (same) {
      ++passed;
      continue;
    }
    differing.insert(c.input);
    if (support::stricter_domain_inputs().contains(c.input)) {
      EXPECT_FALSE(url) << "expected as one of the stricter domains";
      continue;
    }
    if (c.failure) {
      ADD_FAILURE() << "accepted, expected failure: " << url->href();
    } else if (!url) {
      ADD_FAILURE() << "refused, expected " << c.href;
    } else {
      EXPECT_EQ(url->href(), c.href);
      EXPECT_EQ(url->pathname(), c.pathname);
      EXPECT_EQ(url->scheme, c.scheme);
    }
  }
  std::cout << "URL cases without a base: " << passed << " of " << cases.size() << " as expected\n";
  for (const std::string& input : support::stricter_domain_inputs()) {
    EXPECT_TRUE(differing.contains(input)) << "now parsed as browsers do, drop it from the list: " << input;
  }
}

// The forms remote output addresses come in, each with what is requested.
TEST(UrlCases, HttpAddressesAreSerialisedForTheRequest) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<Case> cases = {
      {" \x01HTTP://EXAMPLE.com:80/a/%2e%2E/b/%2E/c\x7f ", "http://example.com/b/c%7F"},  // DEL is no C0 control
      {" \x01HTTP://EXAMPLE.com:80/a/%2e%2E/b/%2E/c\x1f ", "http://example.com/b/c"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:0443/x", "https://example.com/x"},
      {"https://example.com:65536/", std::nullopt},
      {"http:\\\\h\\a\\..\\b", "http://h/b"},
      {"http://h/fo\to\n", "http://h/foo"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", std::nullopt},
      {"http://1.2.3.256/", std::nullopt},
      {"http://[0:0::FFFF:1.2.3.4]:8080/", "http://[::ffff:102:304]:8080/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[::1.2.3]/", std::nullopt},
      {"https://M\u00fcnchen.example/\u00e4 x?\u00e4 '#\u00e4 `",
       "https://xn--mnchen-3ya.example/%C3%A4%20x?%C3%A4%20%27#%C3%A4%20%60"},
      {"https://a%2Eb.example/", "https://a.b.example/"},
      {"https://a%25b.example/", std::nullopt},
      {"https://a|b/", std::nullopt},
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://u@v:p:q@h/", "http://u%40v:p%3Aq@h/"},
      {"http://@h/", "http://h/"},
      {"http://u@/", std::nullopt},
      {"http:/h", "http://h/"},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = platform::parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), *c.href);
  }
}

TEST(UrlCases, OtherSchemesAreReadAsTheirOwn) {
  for (const char* input : {"javascript:alert(1)", "data:image/png;base64,AAAA", "mailto:a@b.example", "lolscheme:x x",
                            "ftp://files.example/a.png", "file:///etc/passwd", "blob:https://a/b"}) {
    SCOPED_TRACE(input);
    const auto url = platform::parse_url(input);
    ASSERT_TRUE(url);
    EXPECT_NE(url->scheme, "http");
    EXPECT_NE(url->scheme, "https");
  }
  EXPECT_EQ(platform::parse_url("lolscheme:x x")->href(), "lolscheme:x x");
  for (const char* input :
       {"", "1http://h/", "//h/", "/path", "a b:c", "https://\xef\xbf\xbd", "non-special://[1:2::3"}) {
    EXPECT_FALSE(platform::parse_url(input)) << input;
  }
}

}  // namespace
