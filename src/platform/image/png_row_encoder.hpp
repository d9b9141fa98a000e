#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/image/image_buffer.hpp"

struct png_struct_def;
struct png_info_def;

namespace tavik::platform {

// Writes a PNG file a row at a time, with the settings of encode_png, handing
// the file's bytes to `out` as the compressor gives them, so neither the
// whole picture nor the whole file need be held. `out` may throw
// std::bad_alloc; that ends the file as a failure.
class PngRowEncoder {
 public:
  using ByteSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

  explicit PngRowEncoder(ByteSink out);
  ~PngRowEncoder();
  PngRowEncoder(const PngRowEncoder&) = delete;
  PngRowEncoder& operator=(const PngRowEncoder&) = delete;

  // Each step returns false once the file has failed; error() then says why.
  // start comes first, then exactly height rows, then finish.
  bool start(std::uint32_t width, std::uint32_t height, PixelLayout layout);
  bool write_row(const std::uint8_t* row);
  bool finish();
  const std::string& error() const { return error_; }

 private:
  friend struct PngRowEncoderAccess;
  ByteSink out_;
  png_struct_def* png_ = nullptr;
  png_info_def* info_ = nullptr;
  std::uint32_t rows_left_ = 0;
  bool started_ = false;
  bool failed_ = false;
  std::string error_;
  char message_[200] = {};
};

}  // namespace tavik::platform
