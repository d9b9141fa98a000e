#include "platform/image/png_row_encoder.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <new>
#include <utility>

namespace tavik::platform {

// libpng's failures longjmp back into the step that is running; each step's
// frame holds only plain values, so the jump skips no destructor.
struct PngRowEncoderAccess {
  static void on_error(png_structp png, png_const_charp message) {
    auto* encoder = static_cast<PngRowEncoder*>(png_get_error_ptr(png));
    std::snprintf(encoder->message_, sizeof encoder->message_, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
  }

  static void write_bytes(png_structp png, png_bytep data, png_size_t count) {
    auto* encoder = static_cast<PngRowEncoder*>(png_get_io_ptr(png));
    bool stored = false;
    try {
      encoder->out_(data, count);
      stored = true;
    } catch (...) {
    }
    // Jump only after the handler is left, so no exception is abandoned.
    if (!stored) png_error(png, "out of memory");
  }

  static bool start(PngRowEncoder* encoder, std::uint32_t width, std::uint32_t height, int bit_depth, int color_type) {
    png_structp png = encoder->png_;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, encoder, write_bytes, flush);
    // libpng refuses to write more than a million pixels on a side by
    // default; whatever the decoder accepted must be written back.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, Z_BEST_SPEED);
    // Measured on a 4096 x 4096 photo at the fast level: choosing each row's
    // filter among none, sub and up takes about two thirds of the time of
    // trying all five (average and Paeth cost the most to try) for a file
    // a tenth larger.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_compression_strategy(png, encoder->matching_ == PngMatching::runs ? Z_RLE : Z_DEFAULT_STRATEGY);
    png_set_IHDR(png, encoder->info_, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, encoder->info_);
    return true;
  }

  static bool write_row(PngRowEncoder* encoder, const std::uint8_t* row) {
    if (setjmp(png_jmpbuf(encoder->png_))) return false;
    png_write_row(encoder->png_, row);
    return true;
  }

  static bool finish(PngRowEncoder* encoder) {
    if (setjmp(png_jmpbuf(encoder->png_))) return false;
    png_write_end(encoder->png_, nullptr);
    return true;
  }

  static void flush(png_structp) {}
};

namespace {

void on_png_warning(png_structp, png_const_charp) {}

int png_color_type(ColorChannels channels) {
  switch (channels) {
    case ColorChannels::grey:
      return PNG_COLOR_TYPE_GRAY;
    case ColorChannels::grey_alpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case ColorChannels::rgb:
      return PNG_COLOR_TYPE_RGB;
    case ColorChannels::rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_RGB_ALPHA;
}

}  // namespace

PngRowEncoder::PngRowEncoder(ByteSink out, PngMatching matching) : out_(std::move(out)), matching_(matching) {}

PngRowEncoder::~PngRowEncoder() {
  if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
}

bool PngRowEncoder::start(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  const std::uint8_t bits = layout.bits_per_sample;
  if (started_ || width == 0 || height == 0 || (bits != 8 && bits != 16)) {
    failed_ = true;
    error_ = "the image to encode is empty or malformed";
    return false;
  }
  started_ = true;
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, PngRowEncoderAccess::on_error, on_png_warning);
  if (png_) info_ = png_create_info_struct(png_);
  if (!png_ || !info_) {
    failed_ = true;
    error_ = "cannot start the PNG encoder";
    return false;
  }
  if (!PngRowEncoderAccess::start(this, width, height, bits, png_color_type(layout.channels))) {
    failed_ = true;
    error_ = message_;
    return false;
  }
  rows_left_ = height;
  return true;
}

bool PngRowEncoder::write_row(const std::uint8_t* row) {
  if (failed_ || !started_ || rows_left_ == 0) {
    if (!failed_) error_ = "more rows than the picture has";
    failed_ = true;
    return false;
  }
  if (!PngRowEncoderAccess::write_row(this, row)) {
    failed_ = true;
    error_ = message_;
    return false;
  }
  --rows_left_;
  return true;
}

bool PngRowEncoder::finish() {
  if (failed_ || !started_ || rows_left_ != 0) {
    if (!failed_) error_ = "the picture's rows are incomplete";
    failed_ = true;
    return false;
  }
  if (!PngRowEncoderAccess::finish(this)) {
    failed_ = true;
    error_ = message_;
    return false;
  }
  return true;
}

}  // namespace tavik::platform
