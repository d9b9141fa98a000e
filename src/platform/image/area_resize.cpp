#include "platform/image/area_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/image/rgba_conversion.hpp"

namespace tavik::platform {

namespace {

// Source pixels converted at a time when a row is not already 8-bit RGBA.
constexpr std::uint32_t kConvertedStretch = 16384;

std::vector<AxisSpan> axis_spans(std::uint32_t source, std::uint32_t target) {
  std::vector<AxisSpan> spans(target);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t o = 0; o < target; ++o) {
    AxisSpan& span = spans[o];
    if (source > target) {
      const double left = o * scale;
      const double right = (o + 1) * scale;
      span.first = static_cast<std::uint32_t>(std::floor(left));
      const auto end = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(right)), source);
      span.count = end - span.first;
      // Each weight is rounded to float before it is normalised, and the
      // total summed in order, so the weights are the same whichever length
      // the box has.
      const auto covered = [&](std::uint32_t i) {
        return static_cast<float>(std::max(std::min<double>(right, i + 1) - std::max<double>(left, i), 0.0));
      };
      double total = 0;
      for (std::uint32_t i = span.first; i < end; ++i) {
        total += std::max(std::min<double>(right, i + 1) - std::max<double>(left, i), 0.0);
      }
      span.first_weight = static_cast<float>(covered(span.first) / total);
      span.last_weight = static_cast<float>(covered(end - 1) / total);
      span.middle_weight = span.count > 2 ? static_cast<float>(covered(span.first + 1) / total) : 0.0f;
    } else if (source < target) {
      const double centre = std::clamp((o + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
      span.first = static_cast<std::uint32_t>(std::floor(centre));
      const double fraction = centre - span.first;
      span.first_weight = static_cast<float>(1.0 - fraction);
      span.count = 1;
      if (span.first + 1 < source && fraction > 0) {
        span.count = 2;
        span.last_weight = static_cast<float>(fraction);
      }
    } else {
      span.first = o;
      span.count = 1;
      span.first_weight = 1.0f;
    }
  }
  return spans;
}

// Summing the rows first changes the order in which the float sums round, so
// it is chosen only where it gives the same pixels (every output column takes
// one source column whole) or where resampling every source row to the full
// output width would cost far more than the picture itself.
constexpr std::uint64_t kColumnsFirstWork = std::uint64_t{1} << 26;

bool rows_go_first(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  if (width < source_width || height >= source_height) return false;
  return source_width == 1 || source_width == width || std::uint64_t{source_height} * width > kColumnsFirstWork;
}

void add_weighted(std::vector<float>& sum, float weight, const std::vector<float>& line) {
  float* out = sum.data();
  const float* in = line.data();
  for (std::size_t i = 0, n = sum.size(); i < n; ++i) out[i] += weight * in[i];
}

std::uint8_t to_sample(float value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f)); }

// An output pixel from its alpha-weighted sums.
void store_pixel(const float* sum, std::uint8_t* target) {
  const float alpha = sum[3];
  if (alpha <= 0.0f) {
    std::memset(target, 0, 4);  // fully transparent stays 0, 0, 0, 0
    return;
  }
  target[0] = to_sample(sum[0] / alpha);
  target[1] = to_sample(sum[1] / alpha);
  target[2] = to_sample(sum[2] / alpha);
  target[3] = to_sample(alpha);
}

}  // namespace

AreaResizer::ConvertedRow::ConvertedRow(PixelLayout layout, std::uint32_t width)
    : layout_(layout), width_(width), capacity_(std::min(width, kConvertedStretch)) {
  if (layout_ != kRgba8) rgba_.resize(std::size_t{capacity_} * 4);
}

void AreaResizer::ConvertedRow::start(const std::uint8_t* row) {
  row_ = row;
  converted_ = 0;
}

const std::uint8_t* AreaResizer::ConvertedRow::pixels(std::uint32_t first, std::uint32_t count) {
  if (layout_ == kRgba8) return row_ + std::size_t{first} * 4;
  if (first < start_ || first + count > start_ + converted_) {
    // Boxes move forward along the row, so a stretch begun at the box that
    // asks for it serves every later box until it runs out.
    start_ = first;
    converted_ = std::min(capacity_, width_ - first);
    pixels_to_rgba8(row_ + std::size_t{first} * bytes_per_pixel(layout_), layout_, converted_, rgba_.data());
  }
  return rgba_.data() + std::size_t{first - start_} * 4;
}

AreaResizer::AreaResizer(std::uint32_t source_width, std::uint32_t source_height, PixelLayout layout,
                         std::uint32_t width, std::uint32_t height, RowSink sink)
    : source_width_(source_width),
      source_height_(source_height),
      layout_(layout),
      width_(width),
      height_(height),
      sink_(std::move(sink)),
      rows_first_(rows_go_first(source_width, source_height, width, height)),
      columns_(axis_spans(source_width, width)),
      rows_(axis_spans(source_height, height)),
      converted_(layout, source_width),
      out_row_(std::size_t{width} * 4) {
  const std::size_t line = std::size_t{rows_first_ ? source_width : width} * 4;
  lines_[0].resize(line);
  sum_.assign(line, 0.0f);
  if (height < source_height) {
    next_sum_.assign(line, 0.0f);
  } else {
    lines_[1].resize(line);
  }
}

void AreaResizer::push_row(const std::uint8_t* row) {
  if (next_source_row_ >= source_height_) return;
  const std::uint32_t source_y = next_source_row_++;
  if (source_width_ == width_ && source_height_ == height_) {
    pixels_to_rgba8(row, layout_, width_, out_row_.data());
    sink_(source_y, out_row_.data());
    return;
  }
  if (height_ < source_height_) {
    first_pass(row, lines_[0]);
    sum_into_rows(source_y);
  } else {
    first_pass(row, lines_[source_y % 2]);
    blend_into_rows(source_y);
  }
}

// Columns first: each output column's sums of alpha-weighted colour. Rows
// first: the alpha-weighted colour of each source pixel, to be summed down
// the rows before the columns are resampled.
void AreaResizer::first_pass(const std::uint8_t* row, std::vector<float>& line) {
  converted_.start(row);
  if (rows_first_) {
    float* out = line.data();
    for (std::uint32_t x = 0; x < source_width_;) {
      const std::uint32_t end = x + std::min(source_width_ - x, converted_.capacity());
      const std::uint8_t* pixel = converted_.pixels(x, end - x);
      for (; x < end; ++x, pixel += 4, out += 4) {
        const float alpha = pixel[3];
        out[0] = alpha * pixel[0];
        out[1] = alpha * pixel[1];
        out[2] = alpha * pixel[2];
        out[3] = alpha;
      }
    }
    return;
  }
  const std::uint32_t stretch = converted_.capacity();
  float* out = line.data();
  for (const AxisSpan& span : columns_) {
    float r = 0, g = 0, b = 0, a = 0;
    for (std::uint32_t k = 0; k < span.count;) {
      const std::uint32_t end = k + std::min(span.count - k, stretch);
      const std::uint8_t* pixel = converted_.pixels(span.first + k, end - k);
      for (; k < end; ++k, pixel += 4) {
        const float wa = span.weight(k) * pixel[3];
        r += wa * pixel[0];
        g += wa * pixel[1];
        b += wa * pixel[2];
        a += wa;
      }
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    out += 4;
  }
}

// Shrinking rows: every source row adds to the output row in progress and,
// where their boxes meet, to the next one; a box ends at its last source row.
void AreaResizer::sum_into_rows(std::uint32_t source_y) {
  if (next_output_row_ >= height_) return;
  const AxisSpan& span = rows_[next_output_row_];
  add_weighted(sum_, span.weight(source_y - span.first), lines_[0]);
  if (next_output_row_ + 1 < height_) {
    const AxisSpan& next = rows_[next_output_row_ + 1];
    if (source_y >= next.first) add_weighted(next_sum_, next.weight(source_y - next.first), lines_[0]);
  }
  if (source_y + 1 == span.first + span.count) {
    finish_row(next_output_row_++, sum_);
    std::swap(sum_, next_sum_);
    std::fill(next_sum_.begin(), next_sum_.end(), 0.0f);
  }
}

// Enlarging (or keeping) rows: each output row blends at most two
// neighbouring source rows, the last two seen.
void AreaResizer::blend_into_rows(std::uint32_t source_y) {
  while (next_output_row_ < height_) {
    const AxisSpan& span = rows_[next_output_row_];
    if (span.first + span.count - 1 > source_y) break;
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    for (std::uint32_t k = 0; k < span.count; ++k) add_weighted(sum_, span.weight(k), lines_[(span.first + k) % 2]);
    finish_row(next_output_row_++, sum_);
  }
}

void AreaResizer::finish_row(std::uint32_t y, const std::vector<float>& sum) {
  std::uint8_t* target = out_row_.data();
  if (!rows_first_) {
    for (std::uint32_t x = 0; x < width_; ++x)
      store_pixel(sum.data() + std::size_t{x} * 4, target + std::size_t{x} * 4);
  } else {
    // The columns of a rows-first picture only enlarge: two source columns at
    // most for each output column.
    for (std::uint32_t x = 0; x < width_; ++x) {
      const AxisSpan& span = columns_[x];
      float pixel[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < span.count; ++k) {
        const float weight = span.weight(k);
        const float* in = sum.data() + std::size_t{span.first + k} * 4;
        for (int c = 0; c < 4; ++c) pixel[c] += weight * in[c];
      }
      store_pixel(pixel, target + std::size_t{x} * 4);
    }
  }
  sink_(y, out_row_.data());
}

ImageBuffer resize_area(const ImageBuffer& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == width && source.height == height) return to_rgba8(source);
  ImageBuffer out = make_rgba8_image(width, height, 0);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
  AreaResizer resizer(
      source.width, source.height, source.layout, width, height,
      [&out](std::uint32_t y, const std::uint8_t* rgba) { std::memcpy(out.row(y), rgba, out.row_bytes()); });
  for (std::uint32_t y = 0; y < source.height; ++y) resizer.push_row(source.row(y));
  return out;
}

}  // namespace tavik::platform
