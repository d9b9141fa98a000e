#include "services/reference_image_composition.hpp"

#include <utility>

namespace tavik::services {

// Placeholder until the image layer lands.
Result<std::string, models::AppError> compose_reference_images(const std::vector<std::vector<std::uint8_t>>&) {
  return make_err(models::new_app_error("invalid_request", "无法合成本地参考图片"));
}

Result<std::string, models::AppError> compose_reference_images_task(std::vector<std::vector<std::uint8_t>> images) {
  auto result = compose_reference_images(images);
  images.clear();
  images.shrink_to_fit();
  return result;
}

}  // namespace tavik::services
