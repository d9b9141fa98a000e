#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/image/decode_budget.hpp"
#include "platform/image/decode_controls.hpp"
#include "platform/image/image_decoder.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::Bytes;

void put_le24(Bytes& bytes, std::uint32_t value) {
  for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void set_le24(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 3; ++k) bytes.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
}

void set_le32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes.at(at + k) = static_cast<std::uint8_t>(value >> (8 * k));
}

void mend_riff_size(Bytes& file) { set_le32(file, 4, static_cast<std::uint32_t>(file.size() - 8)); }

std::size_t find_chunk(const Bytes& file, const char* name) {
  for (std::size_t i = 12; i + 4 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, name, 4) == 0) return i;
  }
  ADD_FAILURE() << name << " not found";
  return 0;
}

// The header of an animation whose canvas is `width` x `height`, with alpha:
// RIFF, VP8X and, when `with_anim`, ANIM.
Bytes animation_header(std::uint32_t width, std::uint32_t height, bool with_anim) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x12, 0, 0, 0};
  put_le24(file, width - 1);
  put_le24(file, height - 1);
  if (with_anim) file.insert(file.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return file;
}

// An animation frame's header claiming a frame of the whole canvas, with no
// frame data behind it.
Bytes frame_without_data(std::uint32_t width, std::uint32_t height, bool with_anim) {
  Bytes file = animation_header(width, height, with_anim);
  file.insert(file.end(), {'A', 'N', 'M', 'F', 16, 0, 0, 0});
  put_le24(file, 0);
  put_le24(file, 0);
  put_le24(file, width - 1);
  put_le24(file, height - 1);
  put_le24(file, 100);
  file.push_back(0);
  mend_riff_size(file);
  return file;
}

struct Frame {
  Bytes still;  // a single-image WebP
  int x = 0;
  int y = 0;
};

// An animation put together frame by frame, each at its own place.
Bytes animation_of(std::uint32_t width, std::uint32_t height, const std::vector<Frame>& frames) {
  WebPMux* mux = WebPMuxNew();
  for (const auto& frame : frames) {
    WebPMuxFrameInfo info{};
    info.bitstream = {frame.still.data(), frame.still.size()};
    info.x_offset = frame.x;
    info.y_offset = frame.y;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_BLEND;
    EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
  }
  const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, static_cast<int>(width), static_cast<int>(height)), WEBP_MUX_OK);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_EQ(WebPMuxAssemble(mux, &data), WEBP_MUX_OK);
  WebPMuxDelete(mux);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

Bytes lossless(std::uint32_t width, std::uint32_t height) {
  return testing::webp_file(testing::pattern_image(width, height, kRgba8), true);
}

// What libwebp's own animation decoder shows as the first frame.
Bytes first_frame_by_libwebp(const Bytes& file) {
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const WebPData data{file.data(), file.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  EXPECT_NE(decoder, nullptr);
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  EXPECT_TRUE(WebPAnimDecoderGetNext(decoder, &canvas, &timestamp));
  Bytes out(canvas, canvas + std::size_t{info.canvas_width} * info.canvas_height * 4);
  WebPAnimDecoderDelete(decoder);
  return out;
}

// A file refused from its headers is refused before the decode sets any
// memory aside: with a stop already requested, a decode that got as far as
// the budget would end with kDecodeStopped instead.
TEST(WebPDecoder, RefusesFromItsHeadersWhatTheyAlreadyShowBeforeSettingMemoryAside) {
  Bytes outside = animation_of(32, 32, {{lossless(32, 32), 0, 0}, {lossless(32, 32), 0, 0}});
  set_le24(outside, find_chunk(outside, "ANMF") + 8, 4);  // x offset 8: past the right edge
  Bytes wider_canvas = testing::webp_file(testing::pattern_image(32, 32, kRgba8), false);
  set_le24(wider_canvas, find_chunk(wider_canvas, "VP8X") + 12, 63);  // a canvas of 64 for a picture of 32
  Bytes cut = animation_of(32, 32, {{lossless(32, 32), 0, 0}, {lossless(32, 32), 0, 0}});
  cut.resize(find_chunk(cut, "ANMF") + 40);
  Bytes no_first_frame = animation_header(16383, 8000, true);
  mend_riff_size(no_first_frame);

  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"a frame header claiming 16383 x 8000 with no frame behind it", frame_without_data(16383, 8000, false)},
      {"the same after an animation chunk", frame_without_data(16383, 8000, true)},
      {"an animation without frames", no_first_frame},
      {"a first frame reaching past the canvas", outside},
      {"a still picture on a canvas of another size", wider_canvas},
      {"an animation cut inside its first frame", cut},
  };
  std::stop_source stopping;
  stopping.request_stop();
  DecodeBudget budget(kMaxDecodedImageBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool rows : {false, true}) {
      SCOPED_TRACE(rows ? "rows" : "whole");
      struct Sink final : ImageRowSink {
        bool start(std::uint32_t, std::uint32_t, PixelLayout) override { return true; }
        bool take_row(const std::uint8_t*) override { return true; }
      } sink;
      const DecodeControls controls{kMaxDecodedImageBytes, &budget, stopping.get_token()};
      std::string error;
      if (rows) {
        auto decoded = decode_image_rows(c.file, sink, controls);
        ASSERT_FALSE(decoded.ok());
        error = decoded.error();
      } else {
        auto decoded = decode_image(c.file, controls);
        ASSERT_FALSE(decoded.ok());
        error = decoded.error();
      }
      EXPECT_NE(error, kDecodeStopped);
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(WebPDecoder, AFirstFrameAtAnOffsetLiesOnATransparentCanvasAsLibwebpShowsIt) {
  const ImageBuffer small = testing::pattern_image(16, 12, kRgba8);
  const Bytes file = animation_of(40, 30,
                                  {{testing::webp_file(small, true), 8, 6},
                                   {testing::webp_file(testing::rgba_image(40, 30, 9, 9, 9, 255), true), 0, 0}});
  const auto decoded = decode_image(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 40u);
  EXPECT_EQ(decoded->height, 30u);
  ASSERT_EQ(decoded->layout, kRgba8);
  EXPECT_EQ(decoded->pixels, first_frame_by_libwebp(file));
  EXPECT_EQ(testing::rgba_at(*decoded, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(testing::rgba_at(*decoded, 8, 6), testing::rgba_at(small, 0, 0));
}

// Only the first frame is shown, and nothing after it is read: a file of
// many frames costs what one of one does, even when the later frames could
// not be decoded at all.
TEST(WebPDecoder, ReadsNothingAfterTheFirstFrame) {
  const ImageBuffer first = testing::pattern_image(16, 16, kRgba8);
  Bytes file = animation_of(16, 16, {{testing::webp_file(first, true), 0, 0}});
  Bytes garbage_frame = {'A', 'N', 'M', 'F', 40, 0, 0, 0};
  garbage_frame.resize(48, 0xEE);
  for (int i = 0; i < 10000; ++i) file.insert(file.end(), garbage_frame.begin(), garbage_frame.end());
  mend_riff_size(file);
  const auto decoded = decode_image(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->pixels, first.pixels);
}

}  // namespace
}  // namespace tavik::platform
