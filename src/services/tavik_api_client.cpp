/*
 * Builds a configured client of the Tavik API and turns its HTTP answers into JSON values or typed
 * errors. create checks the base URL and key and builds the HTTP client. post_json and
 * get_response refuse a key that cannot be a header value, send the request with a bearer
 * Authorization header and classify transport failures by stage. post_json passes the response to
 * parse_api_response, which picks a size bound by status and reads the body through
 * read_response_json. A non-2xx status becomes ApiStatus, with a message from api_status_message.
 */
#include "services/tavik_api_client.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/unicode_trim.hpp"
#include "platform/text/utf8.hpp"

namespace tavik::services {

namespace {

std::uint64_t whole_seconds(std::chrono::milliseconds limit) {
  // Failures report the limit in whole seconds, truncated toward zero, so 1500 ms reports 1; a
  // negative duration reports 0.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string bearer(std::string_view key) {
  std::string value = "Bearer ";
  value += key;
  return value;
}

}  // namespace

Result<TavikApiClient, TavikClientError> TavikApiClient::create(std::string_view base_url, std::string_view api_key,
                                                                std::uint64_t create_timeout_seconds,
                                                                TavikClientLimits limits) {
  // Trimming comes first, so a blank between two trailing slashes stops the
  // removal.
  const std::string_view trimmed = platform::strip_trailing(platform::trim_unicode_whitespace(base_url), '/');
  // The prefix check is case-sensitive and runs on the stripped text, but the error carries
  // base_url exactly as it was passed.
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    return make_err(TavikClientError{TavikClientError::InvalidBaseUrl{std::string(base_url)}});
  }

  const std::string_view key = platform::trim_unicode_whitespace(api_key);
  if (key.empty()) return make_err(TavikClientError{TavikClientError::MissingApiKey{}});

  platform::HttpClientOptions options;
  // The limit from `limits` is applied client-wide, while a build failure still reports
  // kClientTimeoutSeconds.
  options.timeout = limits.request_timeout;
  auto http = platform::HttpClient::build(std::move(options));
  if (!http) {
    return make_err(classify_request_error(request_stage::kBuild, kHttpClientLabel, kClientTimeoutSeconds,
                                           std::move(http).error()));
  }
  return TavikApiClient(std::string(trimmed), std::string(key), std::move(http).value(),
                        create_timeout_seconds == 0 ? kDefaultCreateTimeoutSeconds : create_timeout_seconds);
}

platform::HttpFailure TavikApiClient::unusable_key_failure(std::string_view url) const {
  // Reported as a Builder failure, so the caller classifies it like any client-side request error
  // at its own stage.
  return platform::HttpFailure::make(platform::HttpFailureKind::Builder, url, {"failed to parse header value"});
}

asio::awaitable<Result<json::Value, TavikClientError>> TavikApiClient::post_json(std::string path, json::Value body,
                                                                                 std::chrono::milliseconds limit,
                                                                                 std::size_t max_success_bytes) const {
  std::string url = base_url_ + path;
  const std::uint64_t seconds = whole_seconds(limit);
  // A key with a line break (or any other control character) would end the
  // header early and start another: refuse it before it is ever composed
  // into a header value.
  if (!platform::is_valid_header_value(api_key_)) {
    co_return make_err(classify_request_error(request_stage::kPost, url, seconds, unusable_key_failure(url)));
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.push_back(platform::HttpHeader{"Authorization", bearer(api_key_)});
  request.headers.push_back(platform::HttpHeader{"Content-Type", "application/json"});
  request.body = json::to_compact_text(body);
  // This per-request limit replaces the client-wide one for this POST, and `seconds` reports it in
  // any failure.
  request.timeout = limit;
  platform::HttpSendResult sent = co_await http_.send(std::move(request));
  if (!sent) co_return make_err(classify_request_error(request_stage::kPost, url, seconds, std::move(sent).error()));
  platform::HttpResponse response = std::move(sent).value();
  // Any HTTP status counts as a sent request here; parse_api_response decides between a value and
  // ApiStatus.
  co_return co_await parse_api_response(std::move(response), max_success_bytes);
}

asio::awaitable<Result<platform::HttpResponse, TavikClientError>> TavikApiClient::get_response(std::string path) const {
  std::string url = base_url_ + path;
  if (!platform::is_valid_header_value(api_key_)) {
    co_return make_err(
        classify_request_error(request_stage::kGet, url, kClientTimeoutSeconds, unusable_key_failure(url)));
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back(platform::HttpHeader{"Authorization", bearer(api_key_)});
  // No per-request timeout is set, so the client-wide limit applies and failures report
  // kClientTimeoutSeconds.
  platform::HttpSendResult sent = co_await http_.send(std::move(request));
  if (!sent) {
    co_return make_err(
        classify_request_error(request_stage::kGet, url, kClientTimeoutSeconds, std::move(sent).error()));
  }
  co_return std::move(sent).value();
}

json::Value response_text_to_json(std::string_view text) {
  // A body of only whitespace becomes JSON null; text that does not parse is kept whole, so "Bad
  // Gateway" becomes {"text":"Bad Gateway"}.
  if (platform::is_blank_unicode(text)) return json::Value();
  auto parsed = json::parse_text(text);
  if (parsed) return std::move(parsed).value();
  json::Value wrapped = json::Value::object();
  wrapped["text"] = std::string(text);
  return wrapped;
}

asio::awaitable<Result<json::Value, TavikClientError>> read_response_json(platform::HttpResponse& response,
                                                                          std::size_t max_bytes) {
  const std::string url = response.url();
  Result<std::string, platform::HttpFailure> text = co_await response.bytes(max_bytes);
  if (!text) {
    co_return make_err(
        classify_request_error(request_stage::kRead, url, kClientTimeoutSeconds, std::move(text).error()));
  }
  // Read as it came: a text that parses is well-formed UTF-8 (each string
  // is checked as it is read, and nothing else may be other than ASCII), so
  // only one that does not is checked whole, and read as text the way
  // HttpResponse::text() would have it.
  auto parsed = json::parse_text(text.value());
  json::Value value;
  if (parsed) {
    value = std::move(parsed).value();
  } else if (platform::is_valid_utf8(text.value())) {
    // response_text_to_json parses this text again; a blank body failed the first parse and
    // becomes null here, and other unparseable text is wrapped under "text".
    value = response_text_to_json(text.value());
  } else {
    value = response_text_to_json(platform::decode_utf8_lossy(text.value()));
  }
  // Swapping with an empty string releases the raw body's buffer before the value is measured and
  // returned, which clear() alone need not do.
  std::string().swap(text.value());
  // A value written longer than the bound is reported at stage READ with the same body_too_large
  // failure that an oversized read gives, so callers see one kind of error for both.
  if (json::compact_text_size(value, max_bytes) > max_bytes) {
    co_return make_err(classify_request_error(request_stage::kRead, url, kClientTimeoutSeconds,
                                              platform::HttpFailure::body_too_large(max_bytes)));
  }
  co_return value;
}

asio::awaitable<Result<json::Value, TavikClientError>> parse_api_response(platform::HttpResponse response,
                                                                          std::size_t max_success_bytes) {
  const std::uint16_t status = response.status();
  // Only 200..299 is success, so 204 is read with max_success_bytes while 302 or 404 is read with
  // kMaxApiAnswerBytes.
  const bool success = status >= 200 && status <= 299;
  Result<json::Value, TavikClientError> value =
      co_await read_response_json(response, success ? max_success_bytes : kMaxApiAnswerBytes);
  // A read failure is returned as it is even for a non-2xx status, so an unreadable error body
  // surfaces as RequestFailed rather than ApiStatus.
  if (!value) co_return value;
  if (success) co_return value;
  std::string message = api_status_message(status, value.value());
  // The ApiStatus error keeps the parsed body next to the message.
  co_return make_err(
      TavikClientError{TavikClientError::ApiStatus{status, std::move(message), std::move(value).value()}});
}

std::string_view status_reason_text(std::uint16_t status) {
  return platform::http_reason_phrase(status).value_or("<unknown status code>");
}

std::string api_status_message(std::uint16_t status, const json::Value& body) {
  // When no error key holds text anywhere in the body (a null body included), the message is built
  // from the status, for example "HTTP 503 Service Unavailable" or "HTTP 599 <unknown status
  // code>".
  if (auto found = find_text_by_keys(body, kErrorMessageKeys)) return std::move(*found);
  std::string message = "HTTP " + std::to_string(status) + " ";
  message += status_reason_text(status);
  return message;
}

}  // namespace tavik::services
