/*
 * Runs the row decoder into an AreaResizer. ResizingSink learns the source size and layout only
 * when the decoder calls start, builds the resizer then, and pushes each decoded row into it. The
 * resized rows flow on to the caller's sink, so no whole source picture is kept here.
 */
#include "platform/image/resized_decode.hpp"

#include <optional>
#include <utility>

namespace tavik::platform {

namespace {

class ResizingSink final : public ImageRowSink {
 public:
  ResizingSink(std::uint32_t width, std::uint32_t height, AreaResizer::RowSink sink)
      : width_(width), height_(height), sink_(std::move(sink)) {}

  bool start(std::uint32_t source_width, std::uint32_t source_height, PixelLayout layout) override {
    // A source with no pixels is refused before any resizer is built.
    if (source_width == 0 || source_height == 0) return false;
    resizer_.emplace(source_width, source_height, layout, width_, height_, std::move(sink_));
    return true;
  }
  bool take_row(const std::uint8_t* row) override {
    resizer_->push_row(row);
    return true;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  AreaResizer::RowSink sink_;
  std::optional<AreaResizer> resizer_;
};

}  // namespace

Result<Unit, std::string> decode_resized(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                         AreaResizer::RowSink sink, const DecodeControls& controls) {
  // An empty target is refused before any byte is decoded.
  if (width == 0 || height == 0) return make_err(std::string("the size to resize to is empty"));
  ResizingSink resizing(width, height, std::move(sink));
  return decode_image_rows_to_shrink(bytes, width, height, resizing, controls);
}

}  // namespace tavik::platform
