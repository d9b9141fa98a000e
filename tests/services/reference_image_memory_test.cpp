// The memory a composition takes, counted by replacing the global allocation
// functions of this test program: while a meter is running on a thread, every
// allocation and release made on that thread moves its count, the highest
// count is kept, and an allocation that would pass the meter's limit fails as
// the machine running out would, so a resize that needs far too much fails at
// once instead of first working through it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/image_decoder.hpp"
#include "platform/text/base64.hpp"
#include "services/reference_image_composition.hpp"
#include "support/image_fixtures.hpp"

namespace {

struct AllocationCount {
  std::int64_t limit = 0;
  std::int64_t live = 0;
  std::int64_t peak = 0;
  bool refused = false;
};

thread_local AllocationCount* running_meter = nullptr;

class AllocationMeter {
 public:
  explicit AllocationMeter(std::int64_t limit) {
    count_.limit = limit;
    running_meter = &count_;
  }
  ~AllocationMeter() { running_meter = nullptr; }
  AllocationMeter(const AllocationMeter&) = delete;
  AllocationMeter& operator=(const AllocationMeter&) = delete;
  // The most bytes held at once, beyond what was held when the meter started.
  std::int64_t peak() const { return count_.peak; }
  // Whether an allocation was refused for passing the limit.
  bool refused() const { return count_.refused; }

 private:
  AllocationCount count_;
};

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  if (AllocationCount* count = running_meter) {
    const auto size_held = static_cast<std::int64_t>(malloc_usable_size(block));
    if (count->live + size_held > count->limit) {
      count->refused = true;
      std::free(block);
      throw std::bad_alloc();
    }
    count->live += size_held;
    if (count->live > count->peak) count->peak = count->live;
  }
  return block;
}

void counted_release(void* block) noexcept {
  if (!block) return;
  if (AllocationCount* count = running_meter) count->live -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { counted_release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { counted_release(block); }
void operator delete(void* block) noexcept { counted_release(block); }
void operator delete[](void* block) noexcept { counted_release(block); }
void operator delete(void* block, std::size_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_release(block); }

namespace tavik::services {
namespace {

using testing::Bytes;
using Colour = std::vector<int>;

constexpr std::int64_t kMiB = 1 << 20;
const Colour kBlack{0, 0, 0, 255};
const Colour kMemoryWhite{255, 255, 255, 255};

// A one-bit grey PNG: black up to the middle of its long side, white after.
Bytes half_black_png(std::uint32_t width, std::uint32_t height) {
  testing::PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bit_depth = 1;
  spec.color_type = 0;
  if (height == 1) {
    spec.samples.assign(width / 8, 0x00);
    std::fill(spec.samples.begin() + static_cast<std::ptrdiff_t>(width / 16), spec.samples.end(), 0xff);
  } else {
    spec.samples.assign(height, 0x00);  // one byte a row, the pixel in its top bit
    std::fill(spec.samples.begin() + height / 2, spec.samples.end(), 0x80);
  }
  return testing::png_file(spec);
}

TEST(ReferenceImageMemory, ExtremeAspectRatiosComposeInLittleMoreThanTheDecodedPicture) {
  const Bytes tall = half_black_png(1, 4'194'304);
  const Bytes wide = half_black_png(33'554'432, 1);
  ASSERT_LT(tall.size(), 64u * 1024);
  ASSERT_LT(wide.size(), 64u * 1024);

  const std::vector<Bytes> images = {tall, wide};
  // The wide picture decodes to 32 MiB of grey; beside it only the 8 MiB
  // canvas, one 4 MiB cell and a little room for the resize and the result.
  const std::int64_t limit = 33'554'432 + 8 * kMiB + 4 * kMiB + 4 * kMiB;
  std::optional<Result<std::string, models::AppError>> composed;
  bool refused = false;
  std::int64_t peak = 0;
  {
    AllocationMeter meter(limit);
    try {
      composed.emplace(compose_reference_images(images));
    } catch (const std::bad_alloc&) {
    }
    refused = meter.refused();
    peak = meter.peak();
  }
  ASSERT_FALSE(refused) << "the composition needed more than " << limit / kMiB << " MiB";
  ASSERT_TRUE(composed.has_value());
  const auto& url = *composed;
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_LE(peak, limit);

  auto png = platform::base64_decode(std::string_view(*url).substr(std::string_view("data:image/png;base64,").size()));
  ASSERT_TRUE(png.ok());
  auto canvas = platform::decode_image(*png);
  ASSERT_TRUE(canvas.ok());
  ASSERT_EQ(canvas->width, 2048u);
  ASSERT_EQ(canvas->height, 1024u);
  // The tall picture is black above its middle, the wide one left of it.
  for (std::uint32_t at : {0u, 300u, 511u}) {
    EXPECT_EQ(testing::rgba_at(*canvas, 700, at), kBlack) << at;
    EXPECT_EQ(testing::rgba_at(*canvas, 1024 + at, 700), kBlack) << at;
  }
  for (std::uint32_t at : {512u, 800u, 1023u}) {
    EXPECT_EQ(testing::rgba_at(*canvas, 10, at), kMemoryWhite) << at;
    EXPECT_EQ(testing::rgba_at(*canvas, 1024 + at, 10), kMemoryWhite) << at;
  }
}

}  // namespace
}  // namespace tavik::services
