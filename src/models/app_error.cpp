/*
 * Builds AppError values and turns one into a JSON object. The kind is not written, so two errors
 * that differ only in kind give the same JSON.
 */
#include "models/app_error.hpp"

namespace tavik::models {

// Both views are copied into owned strings; the kind keeps its default, Other.
AppError new_app_error(std::string_view code, std::string_view message, std::optional<json::Value> detail) {
  return AppError{std::string(code), std::string(message), std::move(detail)};
}

// Takes the message already owned and moves it in.
AppError new_app_error_from_string(std::string_view code, std::string message, std::optional<json::Value> detail) {
  return AppError{std::string(code), std::move(message), std::move(detail)};
}

json::Value app_error_to_json_value(const AppError& error) {
  json::Value v = json::Value::object();
  v["code"] = error.code;
  v["message"] = error.message;
  // An absent detail still writes the key, with a JSON null.
  v["detail"] = error.detail ? *error.detail : json::Value();
  return v;
}

}  // namespace tavik::models
