/*
 * Parses the heads that curl passes to on_header_line, one line per call, into the Transfer's
 * header block. On the blank line that ends a head, it decides whether this head is the final
 * answer. For the final answer, deliver_head wraps the status, effective URL and headers in an
 * HttpResponse, adds a BodyStream that shares the driver and the transfer, and completes the head
 * waiter.
 */
#include "platform/http/response_head.hpp"

#include <algorithm>
#include <string_view>

#include "platform/http/body_stream.hpp"
#include "platform/http/curl_multi_driver.hpp"
#include "platform/text/ascii_text.hpp"

namespace tavik::platform::detail {

namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Trailing CR and LF are stripped as well, since each line arrives with its line ending.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_followed_redirect(long code) { return code >= 300 && code < 400 && code != 304; }

}  // namespace

void deliver_head(Transfer& t) {
  t.head_done = true;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  const char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  // head_done is set even when nobody waits, so that later header lines are skipped as trailers.
  if (!t.head_waiter) return;
  // Example: a code above 65535 becomes 65535, and a negative one becomes 0, instead of wrapping
  // in the uint16_t.
  HttpResponse response(static_cast<std::uint16_t>(std::clamp<long>(code, 0, 65535)),
                        effective ? std::string(effective) : t.url, std::move(t.block),
                        std::make_shared<BodyStream>(t.driver->shared_from_this(), t.shared_from_this()));
  t.block.clear();
  t.head_waiter.complete(HttpSendResult(std::move(response)));
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* transfer) {
  Transfer& t = *static_cast<Transfer*>(transfer);
  const std::size_t length = size * count;
  if (t.head_done) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head, so the headers of an earlier interim or redirect answer are
    // discarded.
    t.block.clear();
    t.block_has_location = false;
    return length;
  }
  const std::string_view content = trim_ows(line);
  if (content.empty()) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200 && code != 101) return length;  // an interim answer
    // curl goes on to the next address (or fails for too many redirects):
    // this head is not the answer.
    if (t.follow_redirects && t.block_has_location && is_followed_redirect(code)) return length;
    deliver_head(t);
    return length;
  }
  // A line that starts with a blank continues the previous header; it is joined on with one space.
  if ((line.front() == ' ' || line.front() == '\t') && !t.block.empty()) {
    t.block.back().value += ' ';
    t.block.back().value += content;
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  HttpHeader header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))};
  if (iequals_ascii(header.name, "location")) t.block_has_location = true;
  t.block.push_back(std::move(header));
  return length;
}

}  // namespace tavik::platform::detail
