/*
 * Turns the client's error variant into display text and into an application error with an
 * optional HTTP status. Both functions visit the variant once and handle each alternative in its
 * own constexpr branch. The final else branch is the Decode alternative, the only one left. Only
 * the missing-key and invalid-base-URL cases get final codes, with the full text form as their
 * message. The other three keep their bare message and get an intermediate client code, which is
 * refined later.
 */
#include "services/tavik_client_error.hpp"

#include <type_traits>

namespace tavik::services {

namespace {

// A null detail is stored as an absent one, the form every other error of
// the program uses for "no detail".
std::optional<json::Value> detail_or_none(json::Value detail) {
  // Example: a RequestFailed whose detail is JSON null yields an error with no detail, while an
  // empty object is not null and is kept as given.
  if (detail.is_null()) return std::nullopt;
  return detail;
}

}  // namespace

std::string TavikClientError::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, MissingApiKey>) {
          return "Tavik API Key 未配置";
        } else if constexpr (std::is_same_v<V, InvalidBaseUrl>) {
          return "Tavik API Base URL 无效: " + v.base_url;
        } else if constexpr (std::is_same_v<V, RequestFailed>) {
          return "Tavik API 请求失败: " + v.message;
        } else if constexpr (std::is_same_v<V, ApiStatus>) {
          return "Tavik API 返回非成功状态: " + std::to_string(v.status) + " " + v.message;
        } else {
          return "Tavik API 响应解析失败: " + v.message;
        }
      },
      value);
}

// The visitor takes its alternative by non-const reference so that messages and details can be
// moved out of the by-value error. The branches that call error.to_string() read their fields
// without moving them.
ClientAppError tavik_client_error_to_app_error(TavikClientError error) {
  return std::visit(
      [&](auto& v) -> ClientAppError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TavikClientError::MissingApiKey>) {
          return {models::new_app_error(models::error_code::kMissingApiKey, error.to_string()), std::nullopt};
        } else if constexpr (std::is_same_v<V, TavikClientError::InvalidBaseUrl>) {
          json::Value detail = json::Value::object();
          detail["baseUrl"] = v.base_url;
          return {models::new_app_error(models::error_code::kInvalidBaseUrl, error.to_string(), std::move(detail)),
                  std::nullopt};
        } else if constexpr (std::is_same_v<V, TavikClientError::RequestFailed>) {
          return {models::new_app_error_from_string(client_error_code::kTransportError, std::move(v.message),
                                                    detail_or_none(std::move(v.detail))),
                  std::nullopt};
        } else if constexpr (std::is_same_v<V, TavikClientError::ApiStatus>) {
          // Only this branch fills the status slot, so its presence tells a non-success answer
          // apart from a transport or decode failure.
          return {models::new_app_error_from_string(client_error_code::kApiError, std::move(v.message),
                                                    detail_or_none(std::move(v.detail))),
                  v.status};
        } else {
          return {models::new_app_error_from_string(client_error_code::kDecodeError, std::move(v.message)),
                  std::nullopt};
        }
      },
      error.value);
}

}  // namespace tavik::services
