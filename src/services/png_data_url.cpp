#include "services/png_data_url.hpp"

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/text/base64.hpp"

namespace tavik::services {

std::string png_data_url_from_png(std::span<const std::uint8_t> png) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  std::string url;
  url.reserve(kPrefix.size() + (png.size() + 2) / 3 * 4);
  url.append(kPrefix);
  url.append(platform::base64_encode(png));
  return url;
}

Result<std::string, models::AppError> encode_png_data_url(std::span<const std::uint8_t> bytes) {
  auto decoded = platform::decode_image(bytes);
  if (!decoded) {
    return make_err(models::new_app_error(models::error_code::kInvalidRequest, "无法解码本地输入图片"));
  }
  auto png = platform::encode_png(*decoded);
  // The decoded pixels can be large; they are not needed once the PNG exists.
  decoded->pixels = {};
  if (!png) {
    return make_err(
        models::new_app_error(models::error_code::kInvalidRequest, "无法将本地输入图片转换为 PNG"));
  }
  return png_data_url_from_png(*png);
}

}  // namespace tavik::services
