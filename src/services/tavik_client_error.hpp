#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/app_error.hpp"
#include "platform/json/json_value.hpp"

namespace tavik::services {

// Codes that only ever travel between the client and the code that refines
// them into the codes a job or a caller sees.
namespace client_error_code {
inline constexpr std::string_view kTransportError = "transport_error";
inline constexpr std::string_view kApiError = "api_error";
inline constexpr std::string_view kDecodeError = "decode_error";
}  // namespace client_error_code

// The error of the remote service client and of the request checks built on
// it.
struct TavikClientError {
  struct MissingApiKey {
    bool operator==(const MissingApiKey&) const = default;
  };
  // The base URL exactly as it was given, untrimmed.
  struct InvalidBaseUrl {
    std::string base_url;
    bool operator==(const InvalidBaseUrl&) const = default;
  };
  // No usable answer: the client was not built, nothing came back, or the
  // body broke off. The detail is a RequestErrorDetail object.
  struct RequestFailed {
    std::string message;
    json::Value detail;
    bool operator==(const RequestFailed&) const = default;
  };
  // A non-success answer; the detail is the answer as read.
  struct ApiStatus {
    std::uint16_t status = 0;
    std::string message;
    json::Value detail;
    bool operator==(const ApiStatus&) const = default;
  };
  struct Decode {
    std::string message;
    bool operator==(const Decode&) const = default;
  };

  std::variant<MissingApiKey, InvalidBaseUrl, RequestFailed, ApiStatus, Decode> value;

  bool operator==(const TavikClientError&) const = default;

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // "Tavik API Key 未配置", "Tavik API Base URL 无效: <url>",
  // "Tavik API 请求失败: <message>", "Tavik API 返回非成功状态: <status> <message>",
  // "Tavik API 响应解析失败: <message>".
  std::string to_string() const;
};

struct ClientAppError {
  models::AppError error;
  // Only a non-success answer has one.
  std::optional<std::uint16_t> status;
};

// The AppError of a client error, with the intermediate codes for request,
// status and decode failures (their messages without the text form's prefix).
ClientAppError tavik_client_error_to_app_error(TavikClientError error);

}  // namespace tavik::services
