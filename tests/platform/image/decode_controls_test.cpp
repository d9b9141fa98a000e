#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/decode_budget.hpp"
#include "platform/image/decode_controls.hpp"
#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "support/image_fixtures.hpp"

namespace tavik::platform {
namespace {

using testing::Bytes;

constexpr PixelLayout kRgb8{ColorChannels::rgb, 8};

struct Format {
  const char* name;
  std::function<Bytes()> file;  // a 64 x 64 picture
};

std::vector<Format> formats() {
  return {
      {"png", [] { return *encode_png(testing::pattern_image(64, 64, kRgba8)); }},
      {"interlaced png",
       [] {
         testing::PngSpec spec;
         spec.width = 64;
         spec.height = 64;
         spec.color_type = 2;
         spec.interlaced = true;
         spec.samples = testing::pattern_image(64, 64, kRgb8).pixels;
         return testing::png_file(spec);
       }},
      {"jpeg", [] { return testing::jpeg_file(testing::pattern_image(64, 64, kRgb8)); }},
      {"progressive jpeg", [] { return testing::jpeg_file(testing::pattern_image(64, 64, kRgb8), 90, true); }},
      {"lossy webp", [] { return testing::webp_file(testing::pattern_image(64, 64, kRgb8), false); }},
      {"lossless webp", [] { return testing::webp_file(testing::pattern_image(64, 64, kRgba8), true); }},
      {"animated webp",
       [] {
         return testing::animated_webp_file(testing::pattern_image(64, 64, kRgba8),
                                            testing::rgba_image(64, 64, 1, 2, 3, 255));
       }},
  };
}

// Counts the rows it is given and, as a seam, runs `on_row` with each row's
// number before taking it.
class CountingSink final : public ImageRowSink {
 public:
  std::function<void(std::uint32_t)> on_row = [](std::uint32_t) {};
  std::function<void()> on_start = [] {};
  bool started = false;
  std::uint32_t rows = 0;

  bool start(std::uint32_t, std::uint32_t, PixelLayout) override {
    started = true;
    on_start();
    return true;
  }
  bool take_row(const std::uint8_t*) override {
    on_row(rows);
    ++rows;
    return true;
  }
};

TEST(DecodeControls, AStopRequestedBeforehandEndsEveryDecodeBeforeItsPixels) {
  for (const auto& format : formats()) {
    SCOPED_TRACE(format.name);
    const Bytes file = format.file();
    std::stop_source stopping;
    stopping.request_stop();
    DecodeBudget budget(1 << 20);
    const DecodeControls controls{kMaxDecodedImageBytes, &budget, stopping.get_token()};

    auto whole = decode_image(file, controls);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), kDecodeStopped);

    CountingSink sink;
    auto rows = decode_image_rows(file, sink, controls);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), kDecodeStopped);
    EXPECT_FALSE(sink.started);
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// The stop request comes from the receiver of the rows, after the third: the
// decoder sees it before the next row and ends, wherever it was.
TEST(DecodeControls, AStopRequestedDuringADecodeEndsItBeforeTheNextRow) {
  const std::vector<Format> row_by_row = {formats()[0], formats()[2], formats()[3]};
  for (const auto& format : row_by_row) {
    SCOPED_TRACE(format.name);
    const Bytes file = format.file();
    std::stop_source stopping;
    CountingSink sink;
    sink.on_row = [&](std::uint32_t row) {
      if (row == 2) stopping.request_stop();
    };
    auto decoded = decode_image_rows(file, sink, {kMaxDecodedImageBytes, nullptr, stopping.get_token()});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), kDecodeStopped);
    EXPECT_EQ(sink.rows, 3u);
  }
}

// A progressive JPEG reads every scan in before its first row comes out; the
// stop request is seen there too.
TEST(DecodeControls, AProgressiveJpegStopsWhileItsScansAreReadIn) {
  const Bytes file = formats()[3].file();
  std::stop_source stopping;
  CountingSink sink;
  sink.on_start = [&] { stopping.request_stop(); };
  auto decoded = decode_image_rows(file, sink, {kMaxDecodedImageBytes, nullptr, stopping.get_token()});
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), kDecodeStopped);
  EXPECT_EQ(sink.rows, 0u);
}

// The memory a decode sets aside comes back however the decode ends: the
// file is cut off half way, or the receiver of the rows throws.
TEST(DecodeControls, TheMemoryComesBackWhenADecodeFailsOrItsReceiverThrows) {
  struct Thrown {};
  for (const auto& format : formats()) {
    SCOPED_TRACE(format.name);
    const Bytes file = format.file();
    Bytes cut = file;
    cut.resize(file.size() / 2);
    DecodeBudget budget(1 << 20);
    const DecodeControls controls{kMaxDecodedImageBytes, &budget, {}};

    EXPECT_FALSE(decode_image(cut, controls).ok());
    EXPECT_EQ(budget.in_use(), 0u);
    CountingSink cut_sink;
    EXPECT_FALSE(decode_image_rows(cut, cut_sink, controls).ok());
    EXPECT_EQ(budget.in_use(), 0u);

    std::uint64_t held_while_decoding = 0;
    CountingSink throwing;
    throwing.on_start = [&] { held_while_decoding = budget.in_use(); };
    throwing.on_row = [](std::uint32_t row) {
      if (row == 2) throw Thrown{};
    };
    EXPECT_THROW((void)decode_image_rows(file, throwing, controls), Thrown);
    EXPECT_GT(held_while_decoding, 0u);
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// Each decode holds its picture's memory in the budget while its rows are
// taken: with room for two pictures, no third decode is ever inside at once.
// The receiver holds every decode that gets in until either a third one is
// in too (which the budget must prevent) or every other decode is waiting in
// the budget or done, so the decodes overlap as much as the budget lets them.
TEST(DecodeControls, ConcurrentDecodesNeverHoldMoreThanTheBudget) {
  constexpr int kDecodes = 8;
  for (const auto& format : formats()) {
    SCOPED_TRACE(format.name);
    const Bytes file = format.file();

    // What one decode of this file sets aside, seen from its receiver.
    std::uint64_t one = 0;
    {
      DecodeBudget probe(std::uint64_t{1} << 30);
      CountingSink sink;
      sink.on_start = [&] { one = probe.in_use(); };
      ASSERT_TRUE(decode_image_rows(file, sink, {kMaxDecodedImageBytes, &probe, {}}).ok());
      ASSERT_GT(one, 0u);
    }

    DecodeBudget budget(one * 5 / 2);
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<std::uint64_t> most_held{0};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kDecodes; ++i) {
      threads.emplace_back([&] {
        CountingSink sink;
        sink.on_start = [&] {
          const int now = ++inside;
          int seen = most_inside.load();
          while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
          }
          std::uint64_t held = budget.in_use();
          std::uint64_t most = most_held.load();
          while (held > most && !most_held.compare_exchange_weak(most, held)) {
          }
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (inside.load() < 3 && static_cast<int>(budget.waiting()) + done.load() + inside.load() < kDecodes &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
          }
        };
        sink.on_row = [&](std::uint32_t row) {
          // Out before the last row is taken, so before the decode gives its
          // memory back and lets the next one in.
          if (row == 63) {
            --inside;
            ++done;
          }
        };
        if (!decode_image_rows(file, sink, {kMaxDecodedImageBytes, &budget, {}}).ok()) ++failed;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(most_inside.load(), 2);
    EXPECT_LE(most_held.load(), budget.capacity());
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

}  // namespace
}  // namespace tavik::platform
