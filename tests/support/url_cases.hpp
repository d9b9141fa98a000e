#pragma once

#include <optional>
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

}  // namespace tavik::testing
