/*
 * Classifies a failed HTTP request into a category code and a Chinese text, then builds the
 * RequestFailed client error. Its message names the stage, the URL and the category, and its
 * detail records the failure's text chain as JSON. classify_request_error takes the failure by
 * value, so its texts can be moved into the detail.
 */
#include "services/request_failure.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "platform/text/ascii_text.hpp"

namespace tavik::services {

namespace {

// Lower-case fragments matched against the lower-cased failure text; any one match picks the
// category.
constexpr std::array<std::string_view, 3> kDnsWords = {"dns", "failed to resolve", "name not"};
constexpr std::array<std::string_view, 3> kTlsWords = {"tls", "certificate", "ssl"};

// Bounds are set in whole MiB; a byte count of eight digits reads as noise.
std::string request_failure_size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024u * 1024u;
  // For example, 8388608 bytes is exactly 8 MiB and reads "8 MiB", while 1572864 bytes (1.5 MiB)
  // or 1500 bytes fall back to the byte count.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " 字节";
}

}  // namespace

bool mentions_dns_failure(std::string_view own_text) {
  return platform::contains_any(platform::ascii_lower(own_text), kDnsWords);
}

bool mentions_tls_failure(std::string_view own_text) {
  return platform::contains_any(platform::ascii_lower(own_text), kTlsWords);
}

RequestErrorCategory request_error_category(const platform::HttpFailure& failure) {
  if (failure.body_limit) {
    return {"network_error", "服务响应过大（超过 " + request_failure_size_text(*failure.body_limit) + "）"};
  }
  if (failure.is_timeout) return {"timeout", "请求超时"};
  // DNS is tested before TLS, so a text mentioning both is reported as dns_error.
  if (mentions_dns_failure(failure.text)) return {"dns_error", "DNS 解析失败"};
  if (mentions_tls_failure(failure.text)) return {"tls_error", "TLS/证书握手失败"};
  if (failure.is_connect) return {"connect_error", "连接失败"};
  return {"network_error", "请求发送失败"};
}

json::Value request_error_detail_to_json_value(const RequestErrorDetail& detail) {
  json::Value v = json::Value::object();
  v["category"] = detail.category;
  json::Value chain = json::Value::array();
  for (const std::string& entry : detail.chain) chain.push_back(entry);
  v["chain"] = std::move(chain);
  v["method"] = detail.method;
  v["source"] = detail.source;
  // The key is always present; without a timeout it holds a default json::Value instead of a
  // number.
  v["timeoutSeconds"] = detail.timeoutSeconds ? json::Value(*detail.timeoutSeconds) : json::Value();
  v["url"] = detail.url;
  return v;
}

TavikClientError classify_request_error(std::string_view stage, std::string_view url,
                                        std::optional<std::uint64_t> timeout_seconds, platform::HttpFailure failure) {
  const RequestErrorCategory category = request_error_category(failure);
  std::string message;
  message.reserve(stage.size() + url.size() + category.text.size() + 2);
  message.append(stage).append(" ").append(url).append(" ").append(category.text);

  RequestErrorDetail detail;
  detail.category = std::string(category.code);
  detail.chain.reserve(failure.causes.size() + 1);
  // The chain starts with the failure's own text, reserved for as the extra slot. It is copied
  // here because source moves that same text out below, so this copy must come first.
  detail.chain.push_back(failure.text);
  for (std::string& cause : failure.causes) detail.chain.push_back(std::move(cause));
  detail.method = std::string(stage);
  detail.source = std::move(failure.text);
  detail.timeoutSeconds = timeout_seconds;
  detail.url = std::string(url);
  return TavikClientError{
      TavikClientError::RequestFailed{std::move(message), request_error_detail_to_json_value(detail)}};
}

}  // namespace tavik::services
