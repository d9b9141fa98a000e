#include "platform/image/webp_decoder.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "platform/image/decode_limit.hpp"

namespace tavik::platform {

namespace {

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends before the image does";
  }
  return "WebP decoding failed";
}

struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// An animation is shown as its first frame, composed onto the canvas the way
// the file says, as an image viewer would show it before it starts playing.
Result<Unit, std::string> decode_first_frame(std::span<const std::uint8_t> bytes, ImageBuffer& image) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return make_err(std::string("cannot start the WebP decoder"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return make_err(std::string("corrupt WebP animation"));
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != image.width ||
      info.canvas_height != image.height) {
    return make_err(std::string("corrupt WebP animation"));
  }
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
    return make_err(std::string("corrupt WebP animation"));
  }
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.layout.channels == ColorChannels::rgba) {
    std::memcpy(image.pixels.data(), canvas, pixels * 4);
  } else {
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, canvas += 4, out += 3) std::memcpy(out, canvas, 3);
  }
  return Unit{};
}

}  // namespace

Result<ImageBuffer, std::string> decode_webp(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return make_err(webp_status_text(status));
  const PixelLayout layout{features.has_alpha ? ColorChannels::rgba : ColorChannels::rgb, 8};
  // The animation decoder keeps an RGBA canvas of its own besides ours.
  const PixelLayout reserved = features.has_animation ? kRgba8 : layout;
  if (features.width <= 0 || features.height <= 0) return make_err(std::string("the image has no pixels"));
  if (auto refusal = decode_size_refusal(static_cast<std::uint64_t>(features.width),
                                         static_cast<std::uint64_t>(features.height), reserved, max_bytes)) {
    return make_err(std::move(*refusal));
  }

  ImageBuffer image;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  image.layout = layout;
  image.pixels.resize(image.row_bytes() * image.height);
  if (features.has_animation) {
    auto decoded = decode_first_frame(bytes, image);
    if (!decoded) return make_err(std::move(decoded).error());
    return image;
  }
  const int stride = static_cast<int>(image.row_bytes());
  const std::uint8_t* written =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
  if (!written) return make_err(std::string("corrupt or truncated WebP data"));
  return image;
}

}  // namespace tavik::platform
