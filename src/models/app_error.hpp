#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The codes every AppError of the program carries.
namespace error_code {
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kInvalidSettings = "invalid_settings";
inline constexpr std::string_view kFileSystemError = "file_system_error";
inline constexpr std::string_view kDatabaseError = "database_error";
inline constexpr std::string_view kDownloadFailed = "download_failed";
inline constexpr std::string_view kUnknownError = "unknown_error";
inline constexpr std::string_view kTaskFailed = "task_failed";
inline constexpr std::string_view kLegacyVideoImageEncoding = "legacy_video_image_encoding";
inline constexpr std::string_view kNetworkError = "network_error";
inline constexpr std::string_view kInvalidApiKey = "invalid_api_key";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kTavikApiError = "tavik_api_error";
inline constexpr std::string_view kMissingApiKey = "missing_api_key";
inline constexpr std::string_view kInvalidBaseUrl = "invalid_base_url";
}  // namespace error_code

// What a caller may do about a failure beyond passing it on, where the code
// alone does not tell: a "database_error" may be a full disk or a lock that
// passes. Known only where the failure happened, so it is carried rather
// than read back from the message, whose text is for people. Never sent to
// the interface: the JSON form holds code, message and detail only.
enum class ErrorKind {
  Other,
  // Another connection held the database for longer than the busy timeout.
  DatabaseBusy,
};

// The error of a back-end operation or command: a fixed code, a message for
// the user and an optional JSON detail.
struct AppError {
  std::string code;
  std::string message;
  std::optional<json::Value> detail;
  ErrorKind kind = ErrorKind::Other;

  // Equal only when the kind is the same too: an error rebuilt on its way
  // that dropped a DatabaseBusy would read the same to the user, yet no
  // longer be waited out, and a comparison must show that.
  bool operator==(const AppError& other) const = default;
};

AppError new_app_error(std::string_view code, std::string_view message,
                       std::optional<json::Value> detail = std::nullopt);
AppError new_app_error_from_string(std::string_view code, std::string message,
                                   std::optional<json::Value> detail = std::nullopt);

// {"code", "message", "detail"} as a JSON value, so it is written with its
// keys in byte order: code, detail, message. A missing detail becomes null.
json::Value app_error_to_json_value(const AppError& error);

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields =
      std::make_tuple(field("code", &models::AppError::code), field("message", &models::AppError::message),
                      field("detail", &models::AppError::detail, Presence::Optional));
};
}  // namespace tavik::json
