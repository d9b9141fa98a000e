#include "platform/image/image_row_sink.hpp"

#include <cstring>

namespace tavik::platform {

bool WholeImageSink::start(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  image_.width = width;
  image_.height = height;
  image_.layout = layout;
  image_.pixels.resize(image_.row_bytes() * height);
  next_row_ = 0;
  return true;
}

bool WholeImageSink::take_row(const std::uint8_t* row) {
  if (next_row_ >= image_.height) return false;
  std::memcpy(image_.row(next_row_), row, image_.row_bytes());
  ++next_row_;
  return true;
}

Result<Unit, std::string> hand_over_rows(const ImageBuffer& image, ImageRowSink& sink) {
  if (!sink.start(image.width, image.height, image.layout)) return make_err(std::string(kStoppedByReceiver));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!sink.take_row(image.row(y))) return make_err(std::string(kStoppedByReceiver));
  }
  return Unit{};
}

}  // namespace tavik::platform
