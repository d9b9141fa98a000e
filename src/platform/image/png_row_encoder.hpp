#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/image/image_buffer.hpp"

struct png_struct_def;
struct png_info_def;

namespace tavik::platform {

// How the compressor looks for repeats in the filtered rows, chosen by each
// caller for the pictures it writes (measured at the fast level, with each
// row's filter chosen among none, sub and up).
enum class PngMatching {
  // Runs of one byte only: a photograph's filtered rows repeat little beyond
  // runs, and the short matches a wider search finds cost more than they save
  // (a 4096 x 4096 photo: 21.3 MB against 25.6 MB; a grid of four different
  // photos: 5.2 MB against 5.9 MB).
  runs,
  // Any earlier string in the window, which also finds what a row repeats
  // across its width, such as one picture drawn twice side by side (a grid
  // of four copies of one photo: 4.7 MB against 7.3 MB with runs only).
  strings,
};

// Writes a PNG file a row at a time, with the settings of encode_png, handing
// the file's bytes to `out` as the compressor gives them, so neither the
// whole picture nor the whole file need be held. `out` may throw
// std::bad_alloc; that ends the file as a failure.
class PngRowEncoder {
 public:
  using ByteSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

  PngRowEncoder(ByteSink out, PngMatching matching);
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
  PngMatching matching_;
  png_struct_def* png_ = nullptr;
  png_info_def* info_ = nullptr;
  std::uint32_t rows_left_ = 0;
  bool started_ = false;
  bool failed_ = false;
  std::string error_;
  char message_[200] = {};
};

}  // namespace tavik::platform
