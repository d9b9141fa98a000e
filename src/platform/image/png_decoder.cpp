#include "platform/image/png_decoder.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <optional>
#include <vector>

#include "platform/image/decode_controls.hpp"
#include "platform/image/decode_limit.hpp"
#include "platform/image/image_row_sink.hpp"

namespace tavik::platform {

namespace {

// libpng reports failures by calling back and expecting never to return, so
// the callbacks longjmp to the setjmp in whichever read step is running. The
// read steps hold only plain values, so the jump skips no destructor; the
// structures are freed by the guard in decode_png, outside the jump.
struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
  char message[200];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

void on_png_decode_warning(png_structp, png_const_charp) {}

void read_png_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->size - source->offset) png_error(png, "the file ends before the image does");
  std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  bool has_transparency;
};

bool read_png_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The pixel limit is ours, counted in bytes; libpng's own width and height
  // limits would refuse pictures that fit in it.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
#ifdef PNG_HANDLE_AS_UNKNOWN_SUPPORTED
  // Only the pixels are used: text, profiles and EXIF are skipped unread
  // rather than inflated.
  static const png_byte kSkipped[] = "iCCP\0iTXt\0tEXt\0zTXt\0eXIf\0sPLT\0";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
#endif
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth, &header->color_type, &interlace, nullptr,
               nullptr);
  header->has_transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

PixelLayout png_output_layout(const PngHeader& header) {
  const std::uint8_t bits = header.bit_depth == 16 ? 16 : 8;
  switch (header.color_type) {
    case PNG_COLOR_TYPE_PALETTE:
      return {header.has_transparency ? ColorChannels::rgba : ColorChannels::rgb, 8};
    case PNG_COLOR_TYPE_GRAY:
      return {header.has_transparency ? ColorChannels::grey_alpha : ColorChannels::grey, bits};
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return {ColorChannels::grey_alpha, bits};
    case PNG_COLOR_TYPE_RGB:
      return {header.has_transparency ? ColorChannels::rgba : ColorChannels::rgb, bits};
    default:
      return {ColorChannels::rgba, bits};
  }
}

// Sets up the expansions to the output layout; the number of passes.
int start_png_pixels(png_structp png, png_infop info, const PngHeader* header, std::size_t row_bytes) {
  if (header->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (header->color_type == PNG_COLOR_TYPE_GRAY && header->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (header->has_transparency) png_set_tRNS_to_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row size after expansion");
  return passes;
}

enum class PngRowsRead { all, failed, stopped_by_receiver, stopped_by_request };

// Every row of every pass into `pixels`.
PngRowsRead read_png_pixels(png_structp png, png_infop info, const PngHeader* header, std::size_t row_bytes,
                            std::uint8_t* pixels, const DecodeControls* controls) {
  if (setjmp(png_jmpbuf(png))) return PngRowsRead::failed;
  const int passes = start_png_pixels(png, info, header, row_bytes);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < header->height; ++y) {
      if (controls->stop_requested()) return PngRowsRead::stopped_by_request;
      png_read_row(png, pixels + y * row_bytes, nullptr);
    }
  }
  return PngRowsRead::all;
}

// A picture stored without interlacing, one row at a time through `row`.
PngRowsRead read_png_rows(png_structp png, png_infop info, const PngHeader* header, std::size_t row_bytes,
                          std::uint8_t* row, ImageRowSink* sink, const DecodeControls* controls) {
  if (setjmp(png_jmpbuf(png))) return PngRowsRead::failed;
  start_png_pixels(png, info, header, row_bytes);
  for (png_uint_32 y = 0; y < header->height; ++y) {
    if (controls->stop_requested()) return PngRowsRead::stopped_by_request;
    png_read_row(png, row, nullptr);
    if (!sink->take_row(row)) return PngRowsRead::stopped_by_receiver;
  }
  return PngRowsRead::all;
}

Result<Unit, std::string> rows_read_outcome(PngRowsRead read, const PngSource& source) {
  switch (read) {
    case PngRowsRead::all:
      return Unit{};
    case PngRowsRead::stopped_by_receiver:
      return make_err(std::string(kStoppedByReceiver));
    case PngRowsRead::stopped_by_request:
      return make_err(std::string(kDecodeStopped));
    case PngRowsRead::failed:
      break;
  }
  return make_err(std::string(source.message));
}

class PngReadGuard {
 public:
  PngReadGuard(png_structp png, png_infop info) : png_(png), info_(info) {}
  ~PngReadGuard() { release_now(); }
  void release_now() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    png_ = nullptr;
  }
  PngReadGuard(const PngReadGuard&) = delete;
  PngReadGuard& operator=(const PngReadGuard&) = delete;

 private:
  png_structp png_;
  png_infop info_;
};

// The opened decoder of one file, its header read.
struct OpenPng {
  PngSource source;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngHeader header{};
};

// Opens the decoder and reads the header; the guard frees what was made.
Result<Unit, std::string> open_png(std::span<const std::uint8_t> bytes, OpenPng& open,
                                   std::optional<PngReadGuard>& guard) {
  open.source = PngSource{bytes.data(), bytes.size(), 0, {}};
  open.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &open.source, on_png_error, on_png_decode_warning);
  if (!open.png) return make_err(std::string("cannot start the PNG decoder"));
  open.info = png_create_info_struct(open.png);
  guard.emplace(open.png, open.info);
  if (!open.info) return make_err(std::string("cannot start the PNG decoder"));
  png_set_read_fn(open.png, &open.source, read_png_bytes);
  if (!read_png_header(open.png, open.info, &open.header)) return make_err(std::string(open.source.message));
  return Unit{};
}

// The whole picture of an opened file, which has passed the size limit and
// whose memory has been set aside.
Result<ImageBuffer, std::string> read_whole_png(OpenPng& open, PixelLayout layout, const DecodeControls& controls) {
  ImageBuffer image;
  image.width = open.header.width;
  image.height = open.header.height;
  image.layout = layout;
  image.pixels.resize(image.row_bytes() * image.height);
  auto read = rows_read_outcome(
      read_png_pixels(open.png, open.info, &open.header, image.row_bytes(), image.pixels.data(), &controls),
      open.source);
  if (!read) return make_err(std::move(read).error());
  return image;
}

// The rows of an opened file stored without interlacing, one at a time,
// handed to `sink`; the file has passed the size limit and its memory has
// been set aside.
Result<Unit, std::string> read_png_rows_to(OpenPng& open, PixelLayout layout, const DecodeControls& controls,
                                           ImageRowSink& sink) {
  if (!sink.start(open.header.width, open.header.height, layout)) return make_err(std::string(kStoppedByReceiver));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(open.header.width) * bytes_per_pixel(layout));
  return rows_read_outcome(read_png_rows(open.png, open.info, &open.header, row.size(), row.data(), &sink, &controls),
                           open.source);
}

bool interlaced(const OpenPng& open) { return png_get_interlace_type(open.png, open.info) != PNG_INTERLACE_NONE; }

}  // namespace

Result<ImageHeader, std::string> read_png_image_header(std::span<const std::uint8_t> bytes) {
  OpenPng open;
  std::optional<PngReadGuard> guard;
  if (auto opened = open_png(bytes, open, guard); !opened) return make_err(std::move(opened).error());
  return ImageHeader{open.header.width, open.header.height, png_output_layout(open.header)};
}

Result<ImageBuffer, std::string> decode_png(std::span<const std::uint8_t> bytes, const DecodeControls& controls) {
  OpenPng open;
  std::optional<PngReadGuard> guard;
  if (auto opened = open_png(bytes, open, guard); !opened) return make_err(std::move(opened).error());
  const PixelLayout layout = png_output_layout(open.header);
  if (auto refusal = decode_size_refusal(open.header.width, open.header.height, layout, controls.max_bytes)) {
    return make_err(std::move(*refusal));
  }
  auto held = reserve_decode_memory(controls, *pixel_buffer_bytes(open.header.width, open.header.height, layout));
  if (!held) return make_err(std::move(held).error());
  if (interlaced(open)) return read_whole_png(open, layout, controls);
  // Row by row into a buffer that is reserved but not filled first: the
  // rows are copied in as they come, so each page is written once.
  WholeImageSink whole;
  auto read = read_png_rows_to(open, layout, controls, whole);
  if (!read) return make_err(std::move(read).error());
  return std::move(whole).take_image();
}

Result<Unit, std::string> decode_png_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                          ImageRowSink& sink) {
  OpenPng open;
  std::optional<PngReadGuard> guard;
  if (auto opened = open_png(bytes, open, guard); !opened) return make_err(std::move(opened).error());
  const PixelLayout layout = png_output_layout(open.header);
  // The limit holds for the whole picture even though only a row is kept, so
  // a picture decodes or fails the same way whichever way it is read.
  if (auto refusal = decode_size_refusal(open.header.width, open.header.height, layout, controls.max_bytes)) {
    return make_err(std::move(*refusal));
  }
  auto held = reserve_decode_memory(controls, *pixel_buffer_bytes(open.header.width, open.header.height, layout));
  if (!held) return make_err(std::move(held).error());
  if (interlaced(open)) {
    // The passes of an interlaced picture fill every row several times over,
    // so it is decoded whole before its rows are handed on.
    auto image = read_whole_png(open, layout, controls);
    guard.reset();
    if (!image) return make_err(std::move(image).error());
    return hand_over_rows(*image, sink);
  }
  return read_png_rows_to(open, layout, controls, sink);
}

}  // namespace tavik::platform
