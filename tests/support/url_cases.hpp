#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavik::testing {

// One case without a base from the web-platform-tests URL data: the input
// and, unless it must fail, its scheme (without ":"), href and pathname.
struct UrlCase {
  std::string input;
  bool failure = false;
  std::string scheme;
  std::string href;
  std::string pathname;
};

// Every case of tests/platform/url/data/urltestdata.json whose base is null.
std::vector<UrlCase> url_cases_without_base();

// The inputs of those cases whose domain libidn2 (IDNA2008 rules after the
// UTS #46 mapping, with its own Unicode tables) refuses though browsers
// accept it: a snowman is a symbol IDNA2008 disallows, "pokxncvks" decodes to
// characters libidn2's tables do not allow, and an empty "xn--" label is
// invalid Punycode to it.
const std::set<std::string>& stricter_domain_inputs();

}  // namespace tavik::testing
