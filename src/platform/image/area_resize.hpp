#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/image/image_buffer.hpp"

namespace tavik::platform {

// Where one output pixel (or row) takes its source pixels (or rows) from:
// `count` consecutive ones from `first`. Only the two ends of a box can be
// partly covered, so three weights describe every box of any length.
struct AxisSpan {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  float first_weight = 0;
  float middle_weight = 0;
  float last_weight = 0;

  float weight(std::uint32_t k) const { return k == 0 ? first_weight : k + 1 == count ? last_weight : middle_weight; }
};

// Resizes a picture that arrives one row at a time to width × height 8-bit
// RGBA, handing each output row on as soon as the source rows it needs are in.
// Shrinking averages the source pixels that each output pixel's box covers,
// weighted by how much of each it covers; enlarging blends the two nearest
// source pixels along each axis. Colours are averaged weighted by their alpha,
// so the colour of transparent pixels does not bleed into visible ones. A
// picture already of that size is only converted.
//
// Only the source row being read is looked at, a stretch at a time, and only
// a few rows of partial sums are kept, so the memory used does not grow with
// the source's width or height: a picture of millions of pixels on one side
// is resized in the space of a few output rows.
class AreaResizer {
 public:
  // Called with each output row in order: its index and width × 4 bytes.
  using RowSink = std::function<void(std::uint32_t y, const std::uint8_t* rgba)>;

  // All four sizes must be at least 1.
  AreaResizer(std::uint32_t source_width, std::uint32_t source_height, PixelLayout layout, std::uint32_t width,
              std::uint32_t height, RowSink sink);

  // The next source row, in the layout given at construction. Rows past the
  // source's height are ignored.
  void push_row(const std::uint8_t* row);

 private:
  // A stretch of the current source row converted to 8-bit RGBA, so a row of
  // any width is converted in pieces of bounded size.
  class ConvertedRow {
   public:
    ConvertedRow(PixelLayout layout, std::uint32_t width);
    void start(const std::uint8_t* row);
    std::uint32_t capacity() const { return capacity_; }
    // Pixels first to first + count - 1 (count at most capacity()).
    const std::uint8_t* pixels(std::uint32_t first, std::uint32_t count);

   private:
    PixelLayout layout_;
    std::uint32_t width_;
    std::uint32_t capacity_;
    const std::uint8_t* row_ = nullptr;
    std::uint32_t start_ = 0;
    std::uint32_t converted_ = 0;
    std::vector<std::uint8_t> rgba_;
  };

  void first_pass(const std::uint8_t* row, std::vector<float>& line);
  void sum_into_rows(std::uint32_t source_y);
  void blend_into_rows(std::uint32_t source_y);
  void finish_row(std::uint32_t y, const std::vector<float>& sum);

  std::uint32_t source_width_;
  std::uint32_t source_height_;
  PixelLayout layout_;
  std::uint32_t width_;
  std::uint32_t height_;
  RowSink sink_;
  // Whether the rows are summed before the columns are resampled, for a tall
  // narrow picture: it then costs its own pixels rather than a full output
  // row for each of its rows.
  bool rows_first_;
  std::vector<AxisSpan> columns_;
  std::vector<AxisSpan> rows_;
  ConvertedRow converted_;
  std::uint32_t next_source_row_ = 0;
  std::uint32_t next_output_row_ = 0;
  // The current source row after the first pass, and the one before it.
  std::vector<float> lines_[2];
  // The sums of the output row in progress and, when the rows shrink, of the
  // next one, which may share the current source row.
  std::vector<float> sum_;
  std::vector<float> next_sum_;
  std::vector<std::uint8_t> out_row_;
};

// The picture resized to exactly width × height as 8-bit RGBA, as AreaResizer
// does it, whatever its own layout and aspect ratio.
ImageBuffer resize_area(const ImageBuffer& source, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::platform
