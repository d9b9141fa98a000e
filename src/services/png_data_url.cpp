#include "services/png_data_url.hpp"

namespace tavik::services {

// Placeholder until the image layer lands.
Result<std::string, models::AppError> encode_png_data_url(std::span<const std::uint8_t>) {
  return make_err(models::new_app_error("invalid_request", "图片编码尚未实现"));
}

}  // namespace tavik::services
