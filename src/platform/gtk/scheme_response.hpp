#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform::gtk {

// Answers a request of our scheme; on the main thread only. The body is
// handed to WebKit as it is, without a copy: a video answer can be hundreds
// of megabytes.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body);

// Answers with `message` as a JSON string.
void finish_request_text(WebKitURISchemeRequest* request, int status, std::string_view message);

// The request's body, or nothing when it cannot be read or is larger than
// `limit` bytes.
std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t limit);

}  // namespace tavik::platform::gtk
