/*
 * Checks platform::parse_url on inputs without a base against the results browsers give. A large
 * shared table is compared on scheme, href and pathname. Hand-written tables of http(s) addresses
 * and international host names are compared on the serialised href alone. The last test covers
 * other schemes, which must parse as their own, and inputs that must be refused. Each case runs
 * under a SCOPED_TRACE of its input so that a failed expectation names it, and an empty
 * expectation means parse_url must return nothing.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.hpp"
#include "support/url_cases.hpp"

using namespace tavik;
namespace support = tavik::testing;

namespace {

TEST(UrlCases, EveryCaseWithoutABaseParsesAsBrowsersDo) {
  const auto cases = support::url_cases_without_base();
  // The lower bound makes a table that loaded empty or only in part fail the test instead of
  // passing with little checked.
  ASSERT_GT(cases.size(), 500u);
  std::size_t passed = 0;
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
    // A failure case that reaches this point was accepted, so url holds a value and can be
    // printed; otherwise the fields are compared one by one to show which differ.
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
  // The tally shows how close the parser comes even when some cases fail; the check below still
  // demands every case.
  std::cout << "URL cases without a base: " << passed << " of " << cases.size() << " as expected\n";
  EXPECT_EQ(passed, cases.size());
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
      // The text after << is built only when the expectation fails, that is when url holds a
      // value, so the dereference never runs on an empty result.
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), *c.href);
  }
}

// International names take the processing browsers give them: symbols,
// emoji and "_" pass (no STD3 rules), hyphens anywhere and labels or names
// beyond DNS lengths pass, and only the bidirectional and joiner rules and
// disallowed code points refuse a name.
TEST(UrlCases, InternationalNamesAreMappedAsBrowsersMapThem) {
  // Worked lengths: long_label encodes to a 78-character label (xn--, 70 a's, then -tgh), and
  // long_name's ASCII label alone has 250 characters, which puts the whole name at 258.
  const std::string long_label = "\u00fc" + std::string(70, 'a');
  const std::string long_name = "\u00fc." + std::string(250, 'b');
  struct Case {
    std::string host;
    std::optional<std::string> ascii;
  };
  const std::vector<Case> cases = {
      {"\U0001F4A9.example", "xn--ls8h.example"},
      {"\u2603.example", "xn--n3h.example"},
      {"a_\u00fc.example", "xn--a_-yka.example"},
      {"\u00fc-.example", "xn----dha.example"},
      {"-\u00fc.example", "xn----eha.example"},
      {"ab--\u00fc.example", "xn--ab---3ra.example"},
      {long_label + ".example", "xn--" + std::string(70, 'a') + "-tgh.example"},
      {long_name, "xn--tda." + std::string(250, 'b')},
      {"a.\u00fc..b", "a.xn--tda..b"},
      {"FA\u00df.example", "xn--fa-hia.example"},
      {"a\u200db.\u00fc", std::nullopt},       // a joiner out of its context
      {"\u05d0a.example", std::nullopt},       // a right-to-left label with a left-to-right letter
      {"\u00fc\ufffd.example", std::nullopt},  // a disallowed code point
      {"\u00ad", std::nullopt},                // maps to nothing: an empty name
      // An ASCII name is only lowercased; in an international one, every
      // "xn--" label must decode to a valid label.
      {"XN--a.example", "xn--a.example"},
      {"\u00fc.xn--pokxncvks", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto url = platform::parse_url("http://" + c.host + "/");
    if (!c.ascii) {
      EXPECT_FALSE(url) << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://" + *c.ascii + "/");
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
  // The opaque path of an unknown scheme keeps its space, whereas the http path above turned a
  // space into %20.
  EXPECT_EQ(platform::parse_url("lolscheme:x x")->href(), "lolscheme:x x");
  for (const char* input :
       {"", "1http://h/", "//h/", "/path", "a b:c", "https://\xef\xbf\xbd", "non-special://[1:2::3"}) {
    EXPECT_FALSE(platform::parse_url(input)) << input;
  }
}

}  // namespace
