#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/image_row_sink.hpp"
#include "platform/image/png_row_encoder.hpp"

namespace tavik::bench {

// Each decoded row goes to the PNG encoder as it comes, as the data URL does
// it; the PNG's bytes are kept in memory.
class PngBytesSink final : public platform::ImageRowSink {
 public:
  PngBytesSink()
      : encoder_(
            [this](const std::uint8_t* bytes, std::size_t count) { png_.insert(png_.end(), bytes, bytes + count); },
            platform::PngMatching::runs) {}
  bool start(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout) override {
    return encoder_.start(width, height, layout);
  }
  bool take_row(const std::uint8_t* row) override { return encoder_.write_row(row); }
  bool finish() { return encoder_.finish(); }
  const std::vector<std::uint8_t>& bytes() const { return png_; }

 private:
  std::vector<std::uint8_t> png_;
  platform::PngRowEncoder encoder_;
};

}  // namespace tavik::bench
