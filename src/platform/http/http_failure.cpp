/*
 * Builds HttpFailure values: the text starts with a fixed phrase for the kind, followed by the
 * address when one is given, and the causes are kept as a separate list. body_too_large builds the
 * Body failure reported when a gathered body goes over its limit.
 */
#include <string>
#include <utility>

#include "platform/http/http_client.hpp"

namespace tavik::platform {

std::string_view http_failure_kind_text(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::Builder:
      return "builder error";
    case HttpFailureKind::Request:
      return "error sending request";
    case HttpFailureKind::Body:
      return "request or response body error";
    case HttpFailureKind::Decode:
      return "error decoding response body";
    case HttpFailureKind::Redirect:
      return "error following redirect";
    case HttpFailureKind::Upgrade:
      return "error upgrading connection";
  }
  // Reached when kind matches none of the cases above, such as a value cast in from outside the
  // enumerators.
  return "error sending request";
}

HttpFailure HttpFailure::make(HttpFailureKind kind, std::optional<std::string_view> url,
                              std::vector<std::string> causes) {
  HttpFailure failure;
  failure.kind = kind;
  failure.text = std::string(http_failure_kind_text(kind));
  if (url) {
    // Example: kind Request with url "u" gives the text "error sending request for url (u)".
    failure.text += " for url (";
    failure.text += *url;
    failure.text += ")";
  }
  failure.causes = std::move(causes);
  return failure;
}

HttpFailure HttpFailure::body_too_large(std::size_t max_bytes) {
  HttpFailure failure = make(HttpFailureKind::Body, std::nullopt,
                             {"response body is larger than the limit of " + std::to_string(max_bytes) + " bytes"});
  // A limit is only hit while the body is being read, so the head has already arrived; body_limit
  // keeps the number for callers.
  failure.head_received = true;
  failure.body_limit = max_bytes;
  return failure;
}

}  // namespace tavik::platform
