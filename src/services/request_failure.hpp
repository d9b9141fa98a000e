#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/json/json_value.hpp"
#include "services/tavik_client_error.hpp"

namespace tavik::services {

// The step of a request that failed, as messages and details name it.
namespace request_stage {
inline constexpr std::string_view kBuild = "BUILD";
inline constexpr std::string_view kPost = "POST";
inline constexpr std::string_view kGet = "GET";
inline constexpr std::string_view kRead = "READ";
}  // namespace request_stage

struct RequestErrorCategory {
  std::string_view code;  // "timeout", "dns_error", "tls_error", "connect_error", "network_error"
  std::string text;       // the Chinese text that ends the message
};

// The category of a failure: an answer refused for its size first (it is
// none of the others, and its address must not make it one), then a time-out
// among the causes, then the words in the failure's own text (which holds the
// step and the address, so only an address can carry them), then a failed
// connection, else a general network failure. An answer too large keeps the
// general category, but its text says what happened: the service did answer.
RequestErrorCategory request_error_category(const platform::HttpFailure& failure);

// The word tests on a failure's own text, lower-cased ASCII only; shared
// with the network monitor's classification.
bool mentions_dns_failure(std::string_view own_text);
bool mentions_tls_failure(std::string_view own_text);

// The detail object of a failed request; its keys are written in byte order.
struct RequestErrorDetail {
  std::string category;
  std::vector<std::string> chain;  // the failure's own text, then its causes
  std::string method;              // the stage
  std::string source;              // the failure's own text
  std::optional<std::uint64_t> timeoutSeconds;
  std::string url;
};

json::Value request_error_detail_to_json_value(const RequestErrorDetail& detail);

// The RequestFailed error of a failure at `stage` of the request to `url`:
// message "<stage> <url> <category text>", detail a RequestErrorDetail.
TavikClientError classify_request_error(std::string_view stage, std::string_view url,
                                        std::optional<std::uint64_t> timeout_seconds, platform::HttpFailure failure);

}  // namespace tavik::services
