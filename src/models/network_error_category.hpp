#pragma once

#include <string_view>

namespace tavik::models {

// The texts that the monitor's errorCategory (and an EndpointCheck's) holds.
// They stay plain texts rather than an enumeration because the page reads them
// as they are and a category is compared as exact text.
namespace network_error_category {
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kConnectionRefused = "connection_refused";
inline constexpr std::string_view kDnsError = "dns_error";
inline constexpr std::string_view kTlsError = "tls_error";
// A request without an answer that fits none of the above.
inline constexpr std::string_view kNetworkError = "network_error";
// Status 401 or 403.
inline constexpr std::string_view kAuthFailed = "auth_failed";
// Any other unsuccessful status.
inline constexpr std::string_view kHttpError = "http_error";
// Only set when a probe is asked for and no key is stored.
inline constexpr std::string_view kMissingApiKey = "missing_api_key";
}  // namespace network_error_category

}  // namespace tavik::models
