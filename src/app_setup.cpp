#include "app_setup.hpp"

#include <filesystem>
#include <system_error>

namespace tavik {

Result<Unit, std::string> setup_app(platform::AppHandle& app) {
  const auto& dir = app.app_data_dir();
  if (!dir) return make_err("应用数据目录不可用: " + dir.error());
  std::error_code ec;
  std::filesystem::create_directories(dir.value(), ec);
  if (ec) return make_err("无法创建应用数据目录: " + ec.message());
  return Unit{};
}

}  // namespace tavik
