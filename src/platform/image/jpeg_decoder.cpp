#include "platform/image/jpeg_decoder.hpp"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <vector>

#include "platform/image/decode_controls.hpp"
#include "platform/image/decode_limit.hpp"

namespace tavik::platform {

namespace {

// libjpeg's default error handler ends the process. Ours records the text and
// longjmps to the setjmp of whichever read step is running; the read steps hold
// only plain values, so the jump skips no destructor, and decode_jpeg frees
// the decoder afterwards.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg calls the progress hook before each row it gives and, for a
// progressive file, after each row of blocks that it reads in before the
// first row comes out, which is where most of such a file's time goes. A stop
// request seen there leaves the way a failure does.
struct JpegProgress {
  jpeg_progress_mgr manager;
  JpegFailure* failure;
  const DecodeControls* controls;
};

void on_jpeg_progress(j_common_ptr cinfo) {
  auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  if (!progress->controls->stop_requested()) return;
  std::snprintf(progress->failure->message, sizeof progress->failure->message, "%s", kDecodeStopped.data());
  std::longjmp(progress->failure->jump, 1);
}

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// Warnings that mean the image data is damaged or cut short. libjpeg would go
// on and paint the missing part grey; a damaged reference picture is refused
// instead. Harmless oddities stay warnings: stray bytes between markers,
// unusual headers, and a file that only lacks its end marker (the end of the
// file alone; data cut short inside a scan also hits a marker too early).
bool warning_means_damage(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level == -1 && warning_means_damage(cinfo->err->msg_code)) on_jpeg_error(cinfo);
}

void on_jpeg_output(j_common_ptr) {}

struct JpegHeader {
  JDIMENSION full_width;
  JDIMENSION full_height;
  JDIMENSION width;  // as decoded
  JDIMENSION height;
  bool grey;
  bool cmyk;
  bool inverted_cmyk;
};

// The largest of 8, 4 and 2 at which libjpeg-turbo may decode a picture that
// is shrunk to the target. The scaled decode is close to area averaging only
// when its blocks tile the picture exactly (a partial last block shifts the
// grid by up to a block) and when a real area average of at least two to one
// follows it (its own reduction rings on sharp edges such as line drawings);
// 1 when no scale keeps to both.
unsigned shrink_denominator(JDIMENSION width, JDIMENSION height, const std::optional<ShrinkTarget>& target) {
  if (!target) return 1;
  for (unsigned denominator : {8u, 4u, 2u}) {
    if (width % denominator != 0 || height % denominator != 0) continue;
    if (width / denominator >= 2 * std::uint64_t{target->width} &&
        height / denominator >= 2 * std::uint64_t{target->height})
      return denominator;
  }
  return 1;
}

bool read_jpeg_header(jpeg_decompress_struct* cinfo, JpegFailure* failure, const std::uint8_t* data, unsigned long size,
                      const std::optional<ShrinkTarget>& shrink_to, JpegHeader* header) {
  if (setjmp(failure->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  header->full_width = cinfo->image_width;
  header->full_height = cinfo->image_height;
  header->grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
  header->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  header->inverted_cmyk = cinfo->saw_Adobe_marker != 0;
  cinfo->out_color_space = header->grey ? JCS_GRAYSCALE : header->cmyk ? JCS_CMYK : JCS_RGB;
  cinfo->scale_num = 1;
  cinfo->scale_denom = shrink_denominator(cinfo->image_width, cinfo->image_height, shrink_to);
  jpeg_calc_output_dimensions(cinfo);
  header->width = cinfo->output_width;
  header->height = cinfo->output_height;
  return true;
}

void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    // Adobe writes CMYK inverted (255 is no ink), which is what almost every
    // CMYK JPEG in the wild carries.
    const unsigned c = inverted ? cmyk[0] : 255u - cmyk[0];
    const unsigned m = inverted ? cmyk[1] : 255u - cmyk[1];
    const unsigned y = inverted ? cmyk[2] : 255u - cmyk[2];
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

enum class RowsRead { all, failed, stopped_by_receiver };

// One row at a time into `row` (and `cmyk_row` first for CMYK), each handed
// to `sink` before the next is decoded.
RowsRead read_jpeg_rows(jpeg_decompress_struct* cinfo, JpegFailure* failure, const JpegHeader* header,
                        std::uint8_t* row, std::uint8_t* cmyk_row, ImageRowSink* sink) {
  if (setjmp(failure->jump)) return RowsRead::failed;
  jpeg_start_decompress(cinfo);
  const int expected_components = header->grey ? 1 : header->cmyk ? 4 : 3;
  if (cinfo->output_width != header->width || cinfo->output_height != header->height ||
      cinfo->output_components != expected_components) {
    ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW target = header->cmyk ? cmyk_row : row;
    if (jpeg_read_scanlines(cinfo, &target, 1) != 1) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    if (header->cmyk) cmyk_row_to_rgb(cmyk_row, row, header->width, header->inverted_cmyk);
    if (!sink->take_row(row)) return RowsRead::stopped_by_receiver;
  }
  return RowsRead::all;
}

class JpegGuard {
 public:
  explicit JpegGuard(jpeg_decompress_struct* cinfo) : cinfo_(cinfo) {}
  ~JpegGuard() { jpeg_destroy_decompress(cinfo_); }
  JpegGuard(const JpegGuard&) = delete;
  JpegGuard& operator=(const JpegGuard&) = delete;

 private:
  jpeg_decompress_struct* cinfo_;
};

// libjpeg's faults and warnings go to `failure` instead of the standard
// error stream and exit().
void report_jpeg_failures_to(jpeg_decompress_struct& cinfo, JpegFailure& failure) {
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_jpeg_error;
  failure.manager.emit_message = on_jpeg_message;
  failure.manager.output_message = on_jpeg_output;
}

}  // namespace

Result<ImageHeader, std::string> read_jpeg_image_header(std::span<const std::uint8_t> bytes) {
  JpegFailure failure{};
  jpeg_decompress_struct cinfo{};
  report_jpeg_failures_to(cinfo, failure);
  JpegGuard guard(&cinfo);
  JpegHeader header{};
  if (!read_jpeg_header(&cinfo, &failure, bytes.data(), static_cast<unsigned long>(bytes.size()), std::nullopt,
                        &header)) {
    return make_err(std::string(failure.message));
  }
  return ImageHeader{
      header.full_width, header.full_height, {header.grey ? ColorChannels::grey : ColorChannels::rgb, 8}};
}

Result<ImageBuffer, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                             std::optional<ShrinkTarget> shrink_to) {
  WholeImageSink whole;
  auto decoded = decode_jpeg_rows(bytes, controls, shrink_to, whole);
  if (!decoded) return make_err(std::move(decoded).error());
  return std::move(whole).take_image();
}

Result<Unit, std::string> decode_jpeg_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                           std::optional<ShrinkTarget> shrink_to, ImageRowSink& sink) {
  JpegFailure failure{};
  jpeg_decompress_struct cinfo{};
  report_jpeg_failures_to(cinfo, failure);
  JpegProgress progress{{}, &failure, &controls};
  progress.manager.progress_monitor = on_jpeg_progress;
  // jpeg_destroy_decompress is safe on a structure that was never created
  // (it finds no memory manager), so the guard may come first.
  JpegGuard guard(&cinfo);

  JpegHeader header{};
  if (!read_jpeg_header(&cinfo, &failure, bytes.data(), static_cast<unsigned long>(bytes.size()), shrink_to, &header)) {
    return make_err(std::string(failure.message));
  }
  const PixelLayout layout{header.grey ? ColorChannels::grey : ColorChannels::rgb, 8};
  // The limit holds for the whole picture even though only a row is kept, so
  // a picture decodes or fails the same way whichever way it is read.
  if (auto refusal = decode_size_refusal(header.full_width, header.full_height, layout, controls.max_bytes)) {
    return make_err(std::move(*refusal));
  }
  // What is set aside is the picture as decoded, which a reduced scale makes
  // smaller than the one the limit counts.
  auto held = reserve_decode_memory(controls, *pixel_buffer_bytes(header.width, header.height, layout));
  if (!held) return make_err(std::move(held).error());
  // Set once the header is in: the pixels are where the time goes.
  cinfo.progress = &progress.manager;
  if (!sink.start(header.width, header.height, layout)) return make_err(std::string(kStoppedByReceiver));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(header.width) * bytes_per_pixel(layout));
  std::vector<std::uint8_t> cmyk_row(header.cmyk ? static_cast<std::size_t>(header.width) * 4 : 0);
  switch (read_jpeg_rows(&cinfo, &failure, &header, row.data(), cmyk_row.data(), &sink)) {
    case RowsRead::all:
      return Unit{};
    case RowsRead::stopped_by_receiver:
      return make_err(std::string(kStoppedByReceiver));
    case RowsRead::failed:
      break;
  }
  return make_err(std::string(failure.message));
}

}  // namespace tavik::platform
