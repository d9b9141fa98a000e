#include "services/reference_image_composition.hpp"

#include <utility>

#include "platform/image/alpha_compositing.hpp"
#include "platform/image/resized_decode.hpp"
#include "services/png_data_url.hpp"
#include "services/reference_image_limit.hpp"

namespace tavik::services {

namespace {

constexpr std::uint32_t kCellSize = 1024;

models::AppError composition_error(std::string_view message) {
  return models::new_app_error(models::error_code::kInvalidRequest, message);
}

}  // namespace

Result<std::string, models::AppError> compose_reference_images(const std::vector<std::vector<std::uint8_t>>& images,
                                                               const platform::DecodeControls& controls) {
  if (images.empty()) return make_err(composition_error("请至少选择一张输入图片"));
  if (images.size() > kMaxReferenceImages) return make_err(composition_error("最多支持 4 张输入图片"));

  const auto count = static_cast<std::uint32_t>(images.size());
  const std::uint32_t columns = count == 1 ? 1 : 2;
  const std::uint32_t rows = (count + columns - 1) / columns;
  platform::ImageBuffer canvas = platform::make_rgba8_image(columns * kCellSize, rows * kCellSize, 255);

  for (std::uint32_t i = 0; i < count; ++i) {
    // Each row of a cell is drawn as soon as the resize gives it, so beside
    // the canvas only the few rows the resize works on are held (and the
    // whole picture only for a WebP or an interlaced PNG). A picture that
    // fails part way leaves rows on the canvas, which is then discarded.
    const std::uint32_t left = (i % columns) * kCellSize;
    const std::uint32_t top = (i / columns) * kCellSize;
    auto drawn = platform::decode_resized(
        images[i], kCellSize, kCellSize,
        [&canvas, left, top](std::uint32_t y, const std::uint8_t* rgba) {
          platform::draw_row_over(canvas.row(top + y) + std::size_t{left} * 4, rgba, kCellSize);
        },
        controls);
    if (!drawn) return make_err(composition_error("无法解码本地参考图片"));
  }

  // A picture given twice may lie side by side in one row, a repeat that only
  // string matching finds; PngMatching says what that costs otherwise.
  auto url = png_data_url_from_image(canvas, platform::PngMatching::strings);
  if (!url) return make_err(composition_error("无法合成本地参考图片"));
  return std::move(url).value();
}

Result<std::string, models::AppError> compose_reference_images_task(std::vector<std::vector<std::uint8_t>> images,
                                                                    const platform::DecodeControls& controls) {
  auto result = compose_reference_images(images, controls);
  images.clear();
  images.shrink_to_fit();
  return result;
}

}  // namespace tavik::services
