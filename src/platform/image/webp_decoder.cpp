#include "platform/image/webp_decoder.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/image/decode_limit.hpp"

namespace tavik::platform {

namespace {

// The file is handed to the decoder this much at a time, and a stop request
// is looked at in between.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends before the image does";
  }
  return "WebP decoding failed";
}

std::uint32_t read_le32(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

// The file up to the end of the first chunk that carries pixels: the first
// frame of an animation, or the image of a still picture. Only the first frame
// is ever shown, so nothing after it is read: a file of a million frames costs
// no more to look at than one of one. A file whose chunks do not lead to
// pixels is given whole, for the demuxer to refuse.
std::span<const std::uint8_t> through_first_picture(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kRiffHeader = 12;
  constexpr std::size_t kChunkHeader = 8;
  std::size_t at = kRiffHeader;
  while (at + kChunkHeader <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint64_t payload = read_le32(chunk + 4);
    const std::uint64_t end = at + kChunkHeader + payload + (payload & 1);
    const std::string_view name(reinterpret_cast<const char*>(chunk), 4);
    if (name == "ANMF" || name == "VP8 " || name == "VP8L") {
      return bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(end, bytes.size())));
    }
    if (end >= bytes.size()) break;
    at = static_cast<std::size_t>(end);
  }
  return bytes;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

struct IncrementalDeleter {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

struct FreeDeleter {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// What the headers say, read before any pixel memory is set aside: the
// canvas, and the one frame that is decoded onto it (the picture itself, or
// the first frame of an animation) with its place on the canvas.
struct WebPPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
  std::span<const std::uint8_t> frame;  // the frame's chunks, for the decoder
  std::uint32_t frame_left = 0;
  std::uint32_t frame_top = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  // What libwebp itself holds beside the canvas while it decodes the frame.
  std::uint64_t decoder_bytes = 0;

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * bytes_per_pixel(layout); }
  std::size_t canvas_bytes() const { return row_bytes() * height; }
};

Result<WebPPlan, std::string> plan_webp(std::span<const std::uint8_t> bytes, std::uint64_t max_bytes) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return make_err(webp_status_text(status));
  if (features.width <= 0 || features.height <= 0) return make_err(std::string("the image has no pixels"));
  WebPPlan plan;
  plan.width = static_cast<std::uint32_t>(features.width);
  plan.height = static_cast<std::uint32_t>(features.height);
  plan.layout = {features.has_alpha ? ColorChannels::rgba : ColorChannels::rgb, 8};
  if (auto refusal = decode_size_refusal(plan.width, plan.height, plan.layout, max_bytes)) {
    return make_err(std::move(*refusal));
  }

  // The demuxer reads the chunks without decoding anything: a frame that is
  // missing or cut off, or that does not fit the canvas, is refused here
  // rather than after the canvas has been filled in.
  const auto head = through_first_picture(bytes);
  const WebPData data{head.data(), head.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&data, nullptr));
  if (!demux) return make_err(std::string("corrupt WebP data"));
  if (WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH) != plan.width ||
      WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT) != plan.height) {
    return make_err(std::string("corrupt WebP data"));
  }
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return make_err(std::string("the file ends before the image does"));
  const bool whole = frame.complete != 0;
  const std::span<const std::uint8_t> chunks(frame.fragment.bytes, frame.fragment.size);
  const int left = frame.x_offset;
  const int top = frame.y_offset;
  const int frame_width = frame.width;
  const int frame_height = frame.height;
  WebPDemuxReleaseIterator(&frame);
  if (!whole) return make_err(std::string("the file ends before the image does"));

  WebPBitstreamFeatures frame_features;
  if (WebPGetFeatures(chunks.data(), chunks.size(), &frame_features) != VP8_STATUS_OK ||
      frame_features.width != frame_width || frame_features.height != frame_height || left < 0 || top < 0 ||
      frame_width <= 0 || frame_height <= 0 || static_cast<std::uint64_t>(left) + frame_width > plan.width ||
      static_cast<std::uint64_t>(top) + frame_height > plan.height ||
      (!features.has_animation && (frame_width != features.width || frame_height != features.height))) {
    return make_err(std::string(features.has_animation ? "corrupt WebP animation" : "corrupt WebP data"));
  }
  plan.frame = chunks;
  plan.frame_left = static_cast<std::uint32_t>(left);
  plan.frame_top = static_cast<std::uint32_t>(top);
  plan.frame_width = static_cast<std::uint32_t>(frame_width);
  plan.frame_height = static_cast<std::uint32_t>(frame_height);
  // A lossless frame is decoded whole into 32-bit pixels of libwebp's own
  // first; a lossy one only a few rows at a time, but its alpha plane, itself
  // possibly lossless, whole.
  const std::uint64_t frame_pixels = std::uint64_t{plan.frame_width} * plan.frame_height;
  if (frame_features.format == 2) {
    plan.decoder_bytes = frame_pixels * 4;
  } else if (frame_features.has_alpha) {
    plan.decoder_bytes = frame_pixels * 5;
  }
  return plan;
}

// Decodes the frame onto `canvas` (plan.canvas_bytes(), every byte 0 where the
// frame does not cover it: an animation starts from a transparent canvas),
// handing the file over a piece at a time so that a stop request is seen
// between pieces.
Result<Unit, std::string> decode_frame(const WebPPlan& plan, std::uint8_t* canvas, const DecodeControls& controls) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return make_err(std::string("cannot start the WebP decoder"));
  const std::size_t pixel = bytes_per_pixel(plan.layout);
  config.output.colorspace = plan.layout.channels == ColorChannels::rgba ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = canvas + plan.frame_top * plan.row_bytes() + plan.frame_left * pixel;
  config.output.u.RGBA.stride = static_cast<int>(plan.row_bytes());
  config.output.u.RGBA.size = (plan.frame_height - 1) * plan.row_bytes() + plan.frame_width * pixel;
  config.options.use_threads = 0;
  std::unique_ptr<WebPIDecoder, IncrementalDeleter> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return make_err(std::string("cannot start the WebP decoder"));
  std::size_t given = 0;
  for (;;) {
    if (controls.stop_requested()) return make_err(std::string(kDecodeStopped));
    given = std::min(given + kPieceBytes, plan.frame.size());
    const VP8StatusCode status = WebPIUpdate(decoder.get(), plan.frame.data(), given);
    if (status == VP8_STATUS_OK) return Unit{};
    if (status != VP8_STATUS_SUSPENDED) return make_err(webp_status_text(status));
    if (given == plan.frame.size()) return make_err(std::string("corrupt or truncated WebP data"));
  }
}

Result<DecodeReservation, std::string> reserve_for(const WebPPlan& plan, const DecodeControls& controls) {
  return reserve_decode_memory(controls, plan.canvas_bytes() + plan.decoder_bytes);
}

}  // namespace

Result<ImageHeader, std::string> read_webp_image_header(std::span<const std::uint8_t> bytes) {
  // The same reading of the features as plan_webp's, which decides the layout.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return make_err(webp_status_text(status));
  if (features.width <= 0 || features.height <= 0) return make_err(std::string("the image has no pixels"));
  return ImageHeader{static_cast<std::uint32_t>(features.width),
                     static_cast<std::uint32_t>(features.height),
                     {features.has_alpha ? ColorChannels::rgba : ColorChannels::rgb, 8}};
}

Result<ImageBuffer, std::string> decode_webp(std::span<const std::uint8_t> bytes, const DecodeControls& controls) {
  auto plan = plan_webp(bytes, controls.max_bytes);
  if (!plan) return make_err(std::move(plan).error());
  auto held = reserve_for(*plan, controls);
  if (!held) return make_err(std::move(held).error());
  ImageBuffer image;
  image.width = plan->width;
  image.height = plan->height;
  image.layout = plan->layout;
  image.pixels.resize(plan->canvas_bytes());
  auto decoded = decode_frame(*plan, image.pixels.data(), controls);
  if (!decoded) return make_err(std::move(decoded).error());
  return image;
}

Result<Unit, std::string> decode_webp_rows(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                           ImageRowSink& sink) {
  auto plan = plan_webp(bytes, controls.max_bytes);
  if (!plan) return make_err(std::move(plan).error());
  auto held = reserve_for(*plan, controls);
  if (!held) return make_err(std::move(held).error());
  // Zeroed by the system as pages are first touched, so memory is taken
  // only as the decoder writes: a file that fails early costs little.
  std::unique_ptr<std::uint8_t, FreeDeleter> canvas(static_cast<std::uint8_t*>(std::calloc(plan->canvas_bytes(), 1)));
  if (!canvas) return make_err(std::string("out of memory for the decoded image"));
  auto decoded = decode_frame(*plan, canvas.get(), controls);
  if (!decoded) return make_err(std::move(decoded).error());
  if (!sink.start(plan->width, plan->height, plan->layout)) return make_err(std::string(kStoppedByReceiver));
  for (std::uint32_t y = 0; y < plan->height; ++y) {
    if (!sink.take_row(canvas.get() + y * plan->row_bytes())) return make_err(std::string(kStoppedByReceiver));
  }
  return Unit{};
}

}  // namespace tavik::platform
