#include "platform/image/image_row_sink.hpp"

namespace tavik::platform {

Result<Unit, std::string> hand_over_rows(const ImageBuffer& image, ImageRowSink& sink) {
  if (!sink.start(image.width, image.height, image.layout)) return make_err(std::string(kStoppedByReceiver));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    if (!sink.take_row(image.row(y))) return make_err(std::string(kStoppedByReceiver));
  }
  return Unit{};
}

}  // namespace tavik::platform
