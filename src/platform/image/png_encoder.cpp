#include "platform/image/png_encoder.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

namespace tavik::platform {

namespace {

// As when decoding, libpng's failures longjmp back into write_png_file, whose
// frame holds only plain values; the output vector lives in encode_png.
struct PngSink {
  std::vector<std::uint8_t>* out;
  char message[200];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void write_png_bytes(png_structp png, png_bytep data, png_size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool stored = false;
  try {
    sink->out->insert(sink->out->end(), data, data + count);
    stored = true;
  } catch (...) {
  }
  // Jump only after the handler is left, so no exception is abandoned.
  if (!stored) png_error(png, "out of memory");
}

void flush_png(png_structp) {}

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

bool write_png_file(png_structp png, png_infop info, const ImageBuffer* image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, png_get_error_ptr(png), write_png_bytes, flush_png);
  // libpng refuses to write more than a million pixels on a side by default;
  // whatever the decoder accepted must be written back.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  // Measured on photos at the fast level: run-length matching makes files a
  // quarter smaller than the default strategy in about the same time, since
  // filtered photo rows repeat little beyond runs.
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, image->width, image->height, image->layout.bits_per_sample,
               png_color_type(image->layout.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t row_bytes = image->row_bytes();
  for (std::uint32_t y = 0; y < image->height; ++y) {
    png_write_row(png, image->pixels.data() + y * row_bytes);
  }
  png_write_end(png, nullptr);
  return true;
}

class PngWriteGuard {
 public:
  PngWriteGuard(png_structp png, png_infop info) : png_(png), info_(info) {}
  ~PngWriteGuard() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  PngWriteGuard(const PngWriteGuard&) = delete;
  PngWriteGuard& operator=(const PngWriteGuard&) = delete;

 private:
  png_structp png_;
  png_infop info_;
};

}  // namespace

Result<std::vector<std::uint8_t>, std::string> encode_png(const ImageBuffer& image) {
  const std::uint8_t bits = image.layout.bits_per_sample;
  if (image.width == 0 || image.height == 0 || (bits != 8 && bits != 16) ||
      image.pixels.size() != image.row_bytes() * image.height) {
    return make_err(std::string("the image to encode is empty or malformed"));
  }
  std::vector<std::uint8_t> out;
  PngSink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!png) return make_err(std::string("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  PngWriteGuard guard(png, info);
  if (!info) return make_err(std::string("cannot start the PNG encoder"));
  if (!write_png_file(png, info, &image)) return make_err(std::string(sink.message));
  return out;
}

}  // namespace tavik::platform
