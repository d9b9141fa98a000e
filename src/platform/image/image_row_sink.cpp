#include "platform/image/image_row_sink.hpp"

namespace tavik::platform {

bool WholeImageSink::start(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  image_.width = width;
  image_.height = height;
  image_.layout = layout;
  // Reserved, not filled: every byte is about to be copied in, and filling
  // it first would write the whole picture twice.
  image_.pixels.clear();
  image_.pixels.reserve(image_.row_bytes() * height);
  next_row_ = 0;
  return true;
}

bool WholeImageSink::take_row(const std::uint8_t* row) {
  if (next_row_ >= image_.height) return false;
  image_.pixels.insert(image_.pixels.end(), row, row + image_.row_bytes());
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
