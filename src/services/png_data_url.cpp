#include "services/png_data_url.hpp"

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_row_encoder.hpp"
#include "platform/text/base64.hpp"

namespace tavik::services {

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

// Encodes each decoded row as it comes, and turns the PNG's bytes into the
// URL's text as the compressor gives them: neither the decoded picture nor
// the PNG file is ever held whole, only the text that is the result.
class DataUrlWriter final : public platform::ImageRowSink {
 public:
  explicit DataUrlWriter(platform::PngMatching matching)
      : base64_(url_),
        encoder_(
            [this](const std::uint8_t* bytes, std::size_t count) {
              base64_.append({bytes, count});
            },
            matching) {
    url_.append(kPrefix);
  }

  bool start(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout) override {
    return encoder_.start(width, height, layout);
  }
  bool take_row(const std::uint8_t* row) override { return encoder_.write_row(row); }

  // Whether the encoder, rather than the decoder, stopped the work.
  bool encoder_failed() const { return !encoder_.error().empty(); }

  bool finish() {
    if (!encoder_.finish()) return false;
    base64_.finish();
    return true;
  }
  const std::string& encoder_error() const { return encoder_.error(); }
  std::string take_url() { return std::move(url_); }

 private:
  std::string url_;
  platform::Base64Appender base64_;
  platform::PngRowEncoder encoder_;
};

}  // namespace

Result<std::string, std::string> png_data_url_from_image(const platform::ImageBuffer& image,
                                                         platform::PngMatching matching) {
  if (image.pixels.size() != image.row_bytes() * image.height) {
    return make_err(std::string("the image to encode is empty or malformed"));
  }
  DataUrlWriter writer(matching);
  if (!platform::hand_over_rows(image, writer) || !writer.finish()) return make_err(writer.encoder_error());
  return writer.take_url();
}

Result<std::string, models::AppError> encode_png_data_url(std::span<const std::uint8_t> bytes,
                                                          const platform::DecodeControls& controls) {
  DataUrlWriter writer(platform::PngMatching::runs);
  auto decoded = platform::decode_image_rows(bytes, writer, controls);
  if (writer.encoder_failed() || (decoded && !writer.finish())) {
    return make_err(models::new_app_error(models::error_code::kInvalidRequest, "无法将本地输入图片转换为 PNG"));
  }
  if (!decoded) {
    return make_err(models::new_app_error(models::error_code::kInvalidRequest, "无法解码本地输入图片"));
  }
  return writer.take_url();
}

}  // namespace tavik::services
