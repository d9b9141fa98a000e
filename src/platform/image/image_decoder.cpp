/*
 * Picks a PNG, JPEG or WebP decoder from the leading bytes. It either decodes into a whole buffer
 * or streams rows to a caller's sink, and only the JPEG decoders receive the optional shrink
 * target. A bad_alloc raised inside a decoder becomes an error result rather than an exception.
 * Row decoding wraps the caller's sink so that anything it throws is caught at the sink boundary
 * and turned into a false answer, then thrown again once the decoder has returned.
 */
#include "platform/image/image_decoder.hpp"

#include <exception>
#include <new>

#include "platform/image/image_format.hpp"
#include "platform/image/jpeg_decoder.hpp"
#include "platform/image/png_decoder.hpp"
#include "platform/image/webp_decoder.hpp"

namespace tavik::platform {

namespace {

// PNG and WebP decodes are not given the shrink target.
Result<ImageBuffer, std::string> decode_any(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                            std::optional<ShrinkTarget> shrink_to) {
  // The pixel buffer, up to the limit, may still be more than the machine can
  // give at that moment; that is a failed decode, not a failed program.
  try {
    switch (detect_image_format(bytes)) {
      case ImageFormat::png:
        return decode_png(bytes, controls);
      case ImageFormat::jpeg:
        return decode_jpeg(bytes, controls, shrink_to);
      case ImageFormat::webp:
        return decode_webp(bytes, controls);
      case ImageFormat::unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return make_err(std::string("out of memory for the decoded image"));
  }
  // Reached only for ImageFormat::unknown, since every known format returns from its case.
  return make_err(std::string("unrecognised image format"));
}

// Keeps what the receiver throws away from the decoders, which would take it
// for their own failure (or unwind through libraries that cannot take it),
// so it can be thrown again once the decoder is closed.
class ShieldedSink final : public ImageRowSink {
 public:
  explicit ShieldedSink(ImageRowSink& sink) : sink_(sink) {}
  bool start(std::uint32_t width, std::uint32_t height, PixelLayout layout) override {
    try {
      return sink_.start(width, height, layout);
    } catch (...) {
      // The exception is held rather than propagated, and the decoder sees only a false answer.
      thrown_ = std::current_exception();
      return false;
    }
  }
  bool take_row(const std::uint8_t* row) override {
    try {
      return sink_.take_row(row);
    } catch (...) {
      thrown_ = std::current_exception();
      return false;
    }
  }
  // Does nothing when every receiver call returned normally.
  void rethrow() const {
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  ImageRowSink& sink_;
  // Empty until the receiver throws; a later throw replaces an earlier one.
  std::exception_ptr thrown_;
};

// Mirrors decode_any for the row-streaming decoders, with the same bad_alloc handling.
Result<Unit, std::string> decode_rows_any(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                          std::optional<ShrinkTarget> shrink_to, ImageRowSink& sink) {
  try {
    switch (detect_image_format(bytes)) {
      case ImageFormat::png:
        return decode_png_rows(bytes, controls, sink);
      case ImageFormat::jpeg:
        return decode_jpeg_rows(bytes, controls, shrink_to, sink);
      case ImageFormat::webp:
        return decode_webp_rows(bytes, controls, sink);
      case ImageFormat::unknown:
        break;
    }
  } catch (const std::bad_alloc&) {
    return make_err(std::string("out of memory for the decoded image"));
  }
  return make_err(std::string("unrecognised image format"));
}

Result<Unit, std::string> decode_rows_shielded(std::span<const std::uint8_t> bytes, const DecodeControls& controls,
                                               std::optional<ShrinkTarget> shrink_to, ImageRowSink& sink) {
  // The shield lives only for this call, so each decode starts with no held exception.
  ShieldedSink shielded(sink);
  auto decoded = decode_rows_any(bytes, controls, shrink_to, shielded);
  // Rethrowing before the return means a receiver's exception takes the place of whatever error
  // the decoder reported for the refused row.
  shielded.rethrow();
  return decoded;
}

}  // namespace

Result<ImageBuffer, std::string> decode_image(std::span<const std::uint8_t> bytes, const DecodeControls& controls) {
  return decode_any(bytes, controls, std::nullopt);
}

// Unlike the decode paths, reading a header takes no controls and catches no bad_alloc.
Result<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes) {
  switch (detect_image_format(bytes)) {
    case ImageFormat::png:
      return read_png_image_header(bytes);
    case ImageFormat::jpeg:
      return read_jpeg_image_header(bytes);
    case ImageFormat::webp:
      return read_webp_image_header(bytes);
    case ImageFormat::unknown:
      break;
  }
  return make_err(std::string("unrecognised image format"));
}

// Only the JPEG decoder is given width and height.
Result<ImageBuffer, std::string> decode_image_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                        std::uint32_t height, const DecodeControls& controls) {
  return decode_any(bytes, controls, ShrinkTarget{width, height});
}

Result<Unit, std::string> decode_image_rows(std::span<const std::uint8_t> bytes, ImageRowSink& sink,
                                            const DecodeControls& controls) {
  return decode_rows_shielded(bytes, controls, std::nullopt, sink);
}

Result<Unit, std::string> decode_image_rows_to_shrink(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                      std::uint32_t height, ImageRowSink& sink,
                                                      const DecodeControls& controls) {
  return decode_rows_shielded(bytes, controls, ShrinkTarget{width, height}, sink);
}

}  // namespace tavik::platform
