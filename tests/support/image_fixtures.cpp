/*
 * Builds image files in memory for tests, PNG through libpng, JPEG through libjpeg and still or
 * animated WebP through libwebp, plus raw ImageBuffers filled with one value, a deterministic
 * pattern or one RGBA colour. Each encoder writes into the library's own sink and its bytes are
 * then copied into a Bytes before the library buffer is released. png_claiming encodes a small
 * real PNG, then rewrites the width and height in its header and recomputes that chunk's CRC, so a
 * decoder meets a well-formed file that claims whatever size is asked for. rgba_at reads one pixel
 * back for assertions.
 */
#include "support/image_fixtures.hpp"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tavik::testing {

namespace {

// libpng's write callback: the io pointer is the Bytes handed to png_set_write_fn, and each call
// appends the encoded bytes to it.
void append_png(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// Everything already lands in memory, so a flush has nothing to do.
void flush_nothing(png_structp) {}

}  // namespace

Bytes png_file(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error during writing; the structs are then destroyed and the
  // failure becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write the PNG fixture");
  }
  png_set_write_fn(png, &out, append_png, flush_nothing);
  // PNG_UINT_31_MAX is the largest width and height PNG allows, so the fixture is not limited by
  // libpng's default size limits.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);  // for pictures of extreme sizes
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  std::vector<png_color> palette;
  // The palette bytes are read as red, green, blue triples; a trailing one or two bytes are
  // ignored, so 7 bytes give 2 entries.
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.trns.empty()) {
    if (spec.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    } else {
      png_color_16 colour{};
      // Outside a palette the tRNS bytes are read as big-endian 16-bit words: {0x01, 0x02} gives
      // 0x0102, grey uses bytes 0 and 1, and RGB uses bytes 0 to 5.
      auto word = [&](std::size_t i) { return static_cast<png_uint_16>((spec.trns[i] << 8) | spec.trns[i + 1]); };
      if (spec.color_type == PNG_COLOR_TYPE_GRAY) {
        colour.gray = word(0);
      } else {
        colour.red = word(0);
        colour.green = word(2);
        colour.blue = word(4);
      }
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_text text{};
  if (!spec.text.empty()) {
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>(spec.text.c_str());
    // The text goes in uncompressed under the fixed key "Comment", and only when spec.text is not
    // empty.
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(spec.height);
  Bytes samples = spec.samples;
  // The samples are padded with zeros or cut to exactly row_bytes × height, so every row pointer
  // below lies inside the buffer and a short or empty sample list still gives a whole image.
  samples.resize(row_bytes * spec.height);
  for (std::uint32_t y = 0; y < spec.height; ++y) rows[y] = samples.data() + y * row_bytes;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes png_claiming(std::uint32_t width, std::uint32_t height, int bit_depth, int color_type) {
  PngSpec spec;
  spec.bit_depth = bit_depth;
  spec.color_type = color_type;
  spec.samples = Bytes(8, 0);
  if (color_type == PNG_COLOR_TYPE_PALETTE) spec.palette = {0, 0, 0};
  Bytes file = png_file(spec);
  // Writes a big-endian 32-bit value, as PNG stores its numbers.
  const auto put_be32 = [&file](std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
  };
  // Past the 8-byte signature come the IHDR length (4 bytes) and type (4 bytes), so the width sits
  // at offset 16 and the height at offset 20.
  put_be32(16, width);
  put_be32(20, height);
  // The IHDR chunk's CRC, over its type and data.
  std::uint32_t crc = 0xFFFFFFFFu;
  // Bytes 12 to 28 are the 4-byte chunk type and the 13 data bytes of IHDR; the loop is the
  // bitwise CRC-32 that PNG chunks carry, with the usual all-ones start and final inversion.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= file[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The CRC follows the data directly, at offset 29.
  put_be32(29, crc ^ 0xFFFFFFFFu);
  return file;
}

Bytes jpeg_file(const platform::ImageBuffer& image, int quality, bool progressive, bool cmyk) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself and reports its size, which is why it is released
  // with std::free after the copy.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  // CMYK always takes 4 components, whatever the layout says; otherwise one channel means
  // greyscale and any other count is sent as RGB.
  const std::size_t components = cmyk ? 4 : platform::channel_count(image.layout.channels);
  cinfo.input_components = static_cast<int>(components);
  cinfo.in_color_space = cmyk ? JCS_CMYK : components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation tables, which stay at 8 bits even at low quality.
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Rows are taken as packed, width × components bytes apart, not image.row_bytes() apart.
  const std::size_t row_bytes = image.width * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes webp_file(const platform::ImageBuffer& image, bool lossless) {
  // Only an RGBA layout is encoded with alpha; every other layout is passed to the RGB encoders.
  const bool alpha = image.layout.channels == platform::ColorChannels::rgba;
  const int stride = static_cast<int>(image.row_bytes());
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  std::uint8_t* buffer = nullptr;
  std::size_t size = 0;
  if (lossless) {
    size = alpha ? WebPEncodeLosslessRGBA(image.pixels.data(), w, h, stride, &buffer)
                 : WebPEncodeLosslessRGB(image.pixels.data(), w, h, stride, &buffer);
  } else {
    // Lossy output uses a fixed quality of 90.
    size = alpha ? WebPEncodeRGBA(image.pixels.data(), w, h, stride, 90, &buffer)
                 : WebPEncodeRGB(image.pixels.data(), w, h, stride, 90, &buffer);
  }
  // The libwebp encoders return 0 when they fail.
  if (size == 0) throw std::runtime_error("cannot write the WebP fixture");
  Bytes out(buffer, buffer + size);
  WebPFree(buffer);
  return out;
}

Bytes animated_webp_file(const platform::ImageBuffer& first, const platform::ImageBuffer& second) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // Both frames are encoded at the size of the first one.
  const int w = static_cast<int>(first.width);
  const int h = static_cast<int>(first.height);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const auto* frame : {&first, &second}) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    const int stride = static_cast<int>(frame->row_bytes());
    if (frame->layout.channels == platform::ColorChannels::rgba) {
      WebPPictureImportRGBA(&picture, frame->pixels.data(), stride);
    } else {
      WebPPictureImportRGB(&picture, frame->pixels.data(), stride);
    }
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    // Each frame starts 100 ms after the previous one, so the frames begin at 0 and 100.
    timestamp += 100;
  }
  // Adding a null picture at 200 ends the animation and gives the last frame its 100 ms duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  WebPAnimEncoderDelete(encoder);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

platform::ImageBuffer solid_image(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout,
                                  std::uint8_t sample) {
  platform::ImageBuffer image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // Every byte is set to `sample`, so in a 16-bit layout both bytes match and 0x80 gives 0x8080
  // per sample.
  image.pixels.assign(image.row_bytes() * height, sample);
  return image;
}

platform::ImageBuffer pattern_image(std::uint32_t width, std::uint32_t height, platform::PixelLayout layout) {
  platform::ImageBuffer image = solid_image(width, height, layout, 0);
  const std::size_t channels = platform::channel_count(layout.channels);
  const bool wide = layout.bits_per_sample == 16;
  // A fixed seed makes every call with the same arguments give the same pixels.
  std::uint32_t noise = 12345;
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // One linear congruential step per pixel; every channel of the pixel shares it.
      noise = noise * 1103515245u + 12345u;
      for (std::size_t c = 0; c < channels; ++c) {
        // Gradients run from 0 to 255 across the width and down the height, with a divisor of 1
        // for a single column or row, so there is no division by zero.
        const std::uint32_t across = x * 255 / (width > 1 ? width - 1 : 1);
        const std::uint32_t down = y * 255 / (height > 1 ? height - 1 : 1);
        const std::uint32_t base =
            (across * static_cast<std::uint32_t>(c + 1) + down) / static_cast<std::uint32_t>(c + 2);
        // A fourth channel is alpha, kept between 128 and 255; it is 128 at the top-left pixel.
        const std::uint32_t value = c == 3 ? 128 + (x + y) % 128 : (base + ((noise >> 16) & 15)) & 0xFF;
        // A 16-bit sample has the pattern value in its first byte and a noise byte in its second.
        if (wide) {
          *out++ = static_cast<std::uint8_t>(value);
          *out++ = static_cast<std::uint8_t>((noise >> 8) & 0xFF);
        } else {
          *out++ = static_cast<std::uint8_t>(value);
        }
      }
    }
  }
  return image;
}

platform::ImageBuffer rgba_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                 std::uint8_t b, std::uint8_t a) {
  platform::ImageBuffer image = platform::make_rgba8_image(width, height, 0);
  // Every 4-byte group gets the same colour.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

std::vector<int> rgba_at(const platform::ImageBuffer& image, std::uint32_t x, std::uint32_t y) {
  // row(y) finds the start of the row, and x is widened to std::size_t before being multiplied by
  // 4.
  const std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace tavik::testing
