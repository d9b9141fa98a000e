#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/http/http_client.hpp"
#include "platform/json/json_value.hpp"
#include "platform/result.hpp"
#include "services/request_failure.hpp"
#include "services/tavik_api_payloads.hpp"
#include "services/tavik_client_error.hpp"

namespace tavik::services {

// The client-wide time limit of a request, as failures report it.
inline constexpr std::uint64_t kClientTimeoutSeconds = 60;
// What a video-task creation waits when the settings give 0.
inline constexpr std::uint64_t kDefaultCreateTimeoutSeconds = 600;
// The most an answer of the service may hold, and the most its value may
// take once written as JSON. The service answers with JSON of a few
// kilobytes; whatever the program takes from an answer is stored on a job
// and announced to the interface, so a larger answer is refused with the
// HTTP client's too-large failure instead of being held whole (downloads of
// outputs are not answers and have no such bound). Only a successful answer
// that may carry pictures inline is given a larger bound by its caller
// (post_json), which it sets from the request, never from the answer.
inline constexpr std::size_t kMaxApiAnswerBytes = 16u * 1024u * 1024u;
// Named in place of an address when the HTTP client itself cannot be built.
inline constexpr std::string_view kHttpClientLabel = "libcurl HTTP client";

// Test seam: the client-wide limit actually applied to requests. Failures
// still report kClientTimeoutSeconds, so shortening it changes only how long
// a test waits.
struct TavikClientLimits {
  std::chrono::milliseconds request_timeout = std::chrono::seconds(kClientTimeoutSeconds);
};

// A configured client of the Tavik API, built afresh by each run that talks
// to the service and used by that run's task alone.
class TavikApiClient {
 public:
  // In this order, the first failure ending it: the base URL (trimmed, every
  // trailing "/" removed) must begin with "https://" or "http://", else
  // InvalidBaseUrl with the text as given; the trimmed key must not be blank,
  // else MissingApiKey; the HTTP client must start, else RequestFailed at
  // stage BUILD. A creation limit of 0 means 600 seconds.
  static Result<TavikApiClient, TavikClientError> create(std::string_view base_url, std::string_view api_key,
                                                         std::uint64_t create_timeout_seconds,
                                                         TavikClientLimits limits = {});

  const std::string& base_url() const { return base_url_; }
  std::uint64_t create_timeout_seconds() const { return create_timeout_seconds_; }

  // POST of `body` as compact JSON to the base URL followed by `path`, under
  // `limit` instead of the client-wide limit; the answer judged by
  // parse_api_response, a 2xx one read up to `max_success_bytes`.
  asio::awaitable<Result<json::Value, TavikClientError>> post_json(
      std::string path, json::Value body, std::chrono::milliseconds limit,
      std::size_t max_success_bytes = kMaxApiAnswerBytes) const;
  // GET of the base URL followed by `path`; any status is an answer, whose
  // body is left to the caller.
  asio::awaitable<Result<platform::HttpResponse, TavikClientError>> get_response(std::string path) const;

 private:
  TavikApiClient(std::string base_url, std::string api_key, platform::HttpClient http,
                 std::uint64_t create_timeout_seconds)
      : base_url_(std::move(base_url)),
        api_key_(std::move(api_key)),
        http_(std::move(http)),
        create_timeout_seconds_(create_timeout_seconds) {}

  // The failure for a key that cannot travel in a header; it never quotes
  // the key.
  platform::HttpFailure unusable_key_failure(std::string_view url) const;

  std::string base_url_;
  std::string api_key_;
  platform::HttpClient http_;
  std::uint64_t create_timeout_seconds_;
};

// The whole body as a JSON value: null when blank, the parsed value when it
// is JSON (read by our own reader, with its nesting limit), else
// {"text": body}. A failed read is RequestFailed at stage READ with the
// answer's final address and 60 seconds; so is a body beyond `max_bytes`,
// or one whose value would be written longer than that (invalid UTF-8 and
// control characters grow when written), the failure naming that bound.
asio::awaitable<Result<json::Value, TavikClientError>> read_response_json(platform::HttpResponse& response,
                                                                          std::size_t max_bytes = kMaxApiAnswerBytes);
// The value of a 2xx answer, read up to `max_success_bytes`; otherwise
// ApiStatus with api_status_message. An answer of another status carries no
// result, so it keeps kMaxApiAnswerBytes whatever a success may hold.
asio::awaitable<Result<json::Value, TavikClientError>> parse_api_response(
    platform::HttpResponse response, std::size_t max_success_bytes = kMaxApiAnswerBytes);

// The body text of an answer as a JSON value (see read_response_json).
json::Value response_text_to_json(std::string_view text);
// The standard reason phrase, or "<unknown status code>".
std::string_view status_reason_text(std::uint16_t status);
// The message of a non-success answer: the first non-blank text under the
// error keys found depth-first, else "HTTP <status> <reason phrase>".
std::string api_status_message(std::uint16_t status, const json::Value& body);

}  // namespace tavik::services
