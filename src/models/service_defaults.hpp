#pragma once

#include <string_view>

namespace tavik::models {

// The service address used when the settings hold none. It lies under a
// reserved domain, so a build that has not been configured never reaches a
// real host.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.tavikai.example/v1";
static_assert(kDefaultApiBaseUrl.size() == 30);

inline constexpr std::string_view kProductName = "Tavik Oculo";
inline constexpr std::string_view kProductVersion = "0.2.10";

// The reverse-domain identifier that names the application's data folder.
inline constexpr std::string_view kAppIdentifier = "com.tavik.oculo";

}  // namespace tavik::models
