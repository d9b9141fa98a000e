#include "services/reference_image_composition.hpp"

#include <utility>

#include "platform/image/alpha_compositing.hpp"
#include "platform/image/area_resize.hpp"
#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "services/png_data_url.hpp"

namespace tavik::services {

namespace {

constexpr std::uint32_t kCellSize = 1024;
constexpr std::size_t kMaxReferenceImages = 4;

models::AppError composition_error(std::string_view message) {
  return models::new_app_error(models::error_code::kInvalidRequest, message);
}

}  // namespace

Result<std::string, models::AppError> compose_reference_images(const std::vector<std::vector<std::uint8_t>>& images) {
  if (images.empty()) return make_err(composition_error("请至少选择一张输入图片"));
  if (images.size() > kMaxReferenceImages) return make_err(composition_error("最多支持 4 张输入图片"));

  const auto count = static_cast<std::uint32_t>(images.size());
  const std::uint32_t columns = count == 1 ? 1 : 2;
  const std::uint32_t rows = (count + columns - 1) / columns;
  platform::ImageBuffer canvas = platform::make_rgba8_image(columns * kCellSize, rows * kCellSize, 255);

  for (std::uint32_t i = 0; i < count; ++i) {
    // Each cell is drawn before the next picture is decoded, so at most one
    // decoded picture and one cell are held beside the canvas.
    platform::ImageBuffer cell;
    {
      auto decoded = platform::decode_image_to_shrink(images[i], kCellSize, kCellSize);
      if (!decoded) return make_err(composition_error("无法解码本地参考图片"));
      cell = platform::resize_area(*decoded, kCellSize, kCellSize);
    }
    platform::draw_over(canvas, cell, (i % columns) * kCellSize, (i / columns) * kCellSize);
  }

  auto png = platform::encode_png(canvas);
  canvas.pixels = {};
  if (!png) return make_err(composition_error("无法合成本地参考图片"));
  return png_data_url_from_png(*png);
}

Result<std::string, models::AppError> compose_reference_images_task(std::vector<std::vector<std::uint8_t>> images) {
  auto result = compose_reference_images(images);
  images.clear();
  images.shrink_to_fit();
  return result;
}

}  // namespace tavik::services
