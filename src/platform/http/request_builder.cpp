/*
 * Turns an HttpRequest and the client's options into a Transfer whose curl easy handle is
 * configured but not started. The method, headers and URL are checked first, and any failure comes
 * back as a Builder failure before anything is allocated. The header list and request body live in
 * the Transfer because curl uses them without copying. Both curl callbacks receive the Transfer's
 * raw pointer.
 */
#include "platform/http/request_builder.hpp"

#include <climits>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "platform/http/body_stream.hpp"
#include "platform/http/response_head.hpp"
#include "platform/text/ascii_text.hpp"

namespace tavik::platform::detail {

namespace {

long clamp_millis(std::chrono::milliseconds d) {
  // curl reads 0 as "no limit", so a limit that has already run out is the
  // shortest one it can express.
  if (d.count() <= 0) return 1;
  // Example: where long is 32 bits, a duration of 10^12 ms is cut to LONG_MAX.
  if (d.count() > LONG_MAX) return LONG_MAX;
  return static_cast<long>(d.count());
}

HttpFailure builder_failure(std::string_view url, std::string cause) {
  return HttpFailure::make(HttpFailureKind::Builder, url, {std::move(cause)});
}

// The address must parse and name HTTP or HTTPS; anything else would let an
// outside text reach another protocol.
std::optional<HttpFailure> check_url(const std::string& url, bool https_only) {
  // An embedded NUL would cut the text at c_str() below, so curl would check a shorter address
  // than the one stored.
  if (url.find('\0') != std::string::npos) return builder_failure(url, "invalid URL");
  CURLU* parsed = curl_url();
  if (!parsed) return builder_failure(url, "out of memory");
  std::optional<HttpFailure> failure;
  const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (set != CURLUE_OK) {
    failure = builder_failure(url, curl_url_strerror(set));
  } else {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) {
      failure = builder_failure(url, "URL scheme is not allowed");
    } else {
      const std::string lower = ascii_lower(scheme);
      if (lower != "https" && (https_only || lower != "http"))
        failure = builder_failure(url, "URL scheme is not allowed");
    }
    curl_free(scheme);
  }
  curl_url_cleanup(parsed);
  return failure;
}

}  // namespace

Result<std::shared_ptr<Transfer>, HttpFailure> build_transfer(const HttpClientOptions& options, HttpRequest request) {
  // The method goes onto the request line as a token, so it must meet the same syntax as a header
  // name.
  if (!is_valid_header_name(request.method)) return make_err(builder_failure(request.url, "invalid HTTP method"));
  for (const HttpHeader& h : request.headers) {
    if (!is_valid_header_name(h.name)) return make_err(builder_failure(request.url, "invalid HTTP header name"));
    // The value is never quoted in the failure: it may be a credential.
    if (!is_valid_header_value(h.value)) {
      return make_err(builder_failure(request.url, "failed to parse header value"));
    }
  }
  if (auto failure = check_url(request.url, options.https_only)) return make_err(std::move(*failure));

  auto transfer = std::make_shared<Transfer>();
  transfer->method = std::move(request.method);
  transfer->url = request.url;
  transfer->easy = curl_easy_init();
  if (!transfer->easy) return make_err(builder_failure(request.url, "failed to create a transfer"));
  CURL* easy = transfer->easy;

  for (const HttpHeader& h : request.headers) {
    // "Name;" is how curl sends a header with an empty value ("Name:" would
    // remove it).
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(transfer->header_list, line.c_str());
    // Returning here drops the Transfer; its destructor frees the easy handle and the list built
    // so far.
    if (!grown) return make_err(builder_failure(request.url, "out of memory"));
    transfer->header_list = grown;
  }
  if (request.body) {
    // Large bodies would otherwise wait for a "100 Continue" first.
    curl_slist* grown = curl_slist_append(transfer->header_list, "Expect:");
    if (!grown) return make_err(builder_failure(request.url, "out of memory"));
    transfer->header_list = grown;
  }

  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  const char* protocols = options.https_only ? "https" : "http,https";
  // Both the first request and every redirect are held to the same schemes, so a followed Location
  // cannot switch to another protocol.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (options.ca_file) {
    // curl keeps its own copy of the text.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // Keeps curl from using signals, which do not fit a process where several threads run.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // curl writes its failure message here, and describe_transfer_failure reads it later; as a
  // member of the Transfer, the buffer lives as long as the handle.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  // The raw pointer stays valid in the callbacks because the Transfer owns the easy handle and
  // releases it before it is destroyed.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  if (transfer->header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);

  const std::optional<std::chrono::milliseconds> timeout = request.timeout ? request.timeout : options.timeout;
  if (timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, clamp_millis(*timeout));
  if (options.connect_timeout)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clamp_millis(*options.connect_timeout));
  if (options.receive_buffer_bytes) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(*options.receive_buffer_bytes));
  }
  transfer->on_body_held = options.on_body_held;
  // With zero, no redirect is followed, so a 3xx comes back as the answer.
  if (options.max_redirects > 0) {
    transfer->follow_redirects = true;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }

  const std::string& method = transfer->method;
  // A body, even with another method, or a bare POST is sent through POSTFIELDS; a bodiless POST
  // gets an empty body. curl then sends POST unless CUSTOMREQUEST names the other method.
  if (request.body || method == "POST") {
    transfer->request_body = request.body ? std::move(*request.body) : std::string();
    // The size is set explicitly, so a body that contains NUL bytes is sent whole rather than cut
    // at the first one.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->request_body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method, DELETE without a body for instance, is sent as written; it was already
    // checked as a token above.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return transfer;
}

}  // namespace tavik::platform::detail
