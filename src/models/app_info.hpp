#pragma once

#include <string>

#include "platform/json/json_record.hpp"

namespace tavik::models {

// The product's name, version and built-in service address.
struct AppInfo {
  std::string name;
  std::string version;
  std::string apiBaseUrl;
};

}  // namespace tavik::models

namespace tavik::json {
template <>
struct Record<models::AppInfo> {
  using T = models::AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("version", &T::version), field("apiBaseUrl", &T::apiBaseUrl));
};
}  // namespace tavik::json
