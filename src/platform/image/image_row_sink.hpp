#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/image/image_buffer.hpp"
#include "platform/result.hpp"

namespace tavik::platform {

// Takes a decoded picture one row at a time, top to bottom, so that a step
// which needs only a few rows at once (resizing, PNG encoding) never holds
// the whole picture. Either call may throw; the decoder is then closed and
// the exception goes on to the caller of the decode.
class ImageRowSink {
 public:
  virtual ~ImageRowSink() = default;
  // The picture's size and layout, before its first row. false stops decoding.
  virtual bool start(std::uint32_t width, std::uint32_t height, PixelLayout layout) = 0;
  // The next row, width × bytes_per_pixel(layout) bytes. false stops decoding.
  virtual bool take_row(const std::uint8_t* row) = 0;
};

// The decoders' text for a decode that the sink stopped.
inline constexpr std::string_view kStoppedByReceiver = "the receiver of the rows stopped the decode";

// Keeps every row: a picture decoded row by row, whole. The rows are appended
// to a buffer reserved at the start, so that the picture is written once;
// taken before its last row, the picture holds only the rows so far.
class WholeImageSink final : public ImageRowSink {
 public:
  bool start(std::uint32_t width, std::uint32_t height, PixelLayout layout) override;
  bool take_row(const std::uint8_t* row) override;
  ImageBuffer take_image() && { return std::move(image_); }

 private:
  ImageBuffer image_;
  std::uint32_t next_row_ = 0;
};

// Hands a picture that is already whole to a sink, as a decoder would.
Result<Unit, std::string> hand_over_rows(const ImageBuffer& image, ImageRowSink& sink);

}  // namespace tavik::platform
