/*
 * Reads the URL test data file named by TAVIK_URL_CASES_FILE and keeps every object entry whose
 * base is explicitly null.
 */
#include "support/url_cases.hpp"

#include <stdexcept>

#include "platform/json/json_record.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

std::vector<UrlCase> url_cases_without_base() {
  const auto parsed = json::parse_text(read_file(TAVIK_URL_CASES_FILE));
  if (!parsed) throw std::runtime_error("the URL cases do not parse");
  std::vector<UrlCase> cases;
  for (const json::Value& item : parsed.value()) {
    // An entry without a base key is skipped as well, not only one with a base that is not null.
    if (!item.is_object() || !item.contains("base") || !item["base"].is_null()) continue;
    UrlCase c;
    c.input = item["input"].get<std::string>();
    c.failure = item.value("failure", false);
    if (!c.failure) {
      const std::string protocol = item["protocol"].get<std::string>();
      // Drops the trailing colon: "https:" becomes "https".
      c.scheme = protocol.substr(0, protocol.size() - 1);
      c.href = item["href"].get<std::string>();
      c.pathname = item["pathname"].get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace tavik::testing
