#include "platform/image/area_resize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/image/rgba_conversion.hpp"

namespace tavik::platform {

namespace {

// The source pixels, and their weights, that make up each output pixel along
// one axis.
struct AxisWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
  std::uint32_t widest = 0;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
  AxisWeights axis;
  axis.first.reserve(target);
  axis.count.reserve(target);
  axis.offset.reserve(target);
  const double scale = static_cast<double>(source) / target;
  for (std::uint32_t o = 0; o < target; ++o) {
    const std::size_t start = axis.weights.size();
    std::uint32_t first = 0;
    if (source > target) {
      const double left = o * scale;
      const double right = (o + 1) * scale;
      first = static_cast<std::uint32_t>(std::floor(left));
      const auto end = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(right)), source);
      double total = 0;
      for (std::uint32_t i = first; i < end; ++i) {
        const double covered = std::min<double>(right, i + 1) - std::max<double>(left, i);
        axis.weights.push_back(static_cast<float>(std::max(covered, 0.0)));
        total += std::max(covered, 0.0);
      }
      for (std::size_t k = start; k < axis.weights.size(); ++k) {
        axis.weights[k] = static_cast<float>(axis.weights[k] / total);
      }
    } else if (source < target) {
      const double centre = std::clamp((o + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
      first = static_cast<std::uint32_t>(std::floor(centre));
      const double fraction = centre - first;
      axis.weights.push_back(static_cast<float>(1.0 - fraction));
      if (first + 1 < source && fraction > 0) axis.weights.push_back(static_cast<float>(fraction));
    } else {
      first = o;
      axis.weights.push_back(1.0f);
    }
    axis.first.push_back(first);
    axis.offset.push_back(start);
    const auto count = static_cast<std::uint32_t>(axis.weights.size() - start);
    axis.count.push_back(count);
    axis.widest = std::max(axis.widest, count);
  }
  return axis;
}

// Source row y, converted, with alpha multiplied in, resampled horizontally.
void resample_row(const ImageBuffer& source, std::uint32_t y, const AxisWeights& columns,
                  std::vector<std::uint8_t>& rgba, std::vector<float>& out) {
  row_to_rgba8(source, y, rgba.data());
  const std::size_t width = columns.first.size();
  for (std::size_t o = 0; o < width; ++o) {
    float r = 0, g = 0, b = 0, a = 0;
    const std::uint8_t* pixel = rgba.data() + std::size_t{columns.first[o]} * 4;
    const float* weight = columns.weights.data() + columns.offset[o];
    for (std::uint32_t k = 0; k < columns.count[o]; ++k, pixel += 4) {
      const float wa = weight[k] * pixel[3];
      r += wa * pixel[0];
      g += wa * pixel[1];
      b += wa * pixel[2];
      a += wa;
    }
    float* target = out.data() + o * 4;
    target[0] = r;
    target[1] = g;
    target[2] = b;
    target[3] = a;
  }
}

std::uint8_t to_sample(float value) {
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

}  // namespace

ImageBuffer resize_area(const ImageBuffer& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == width && source.height == height) return to_rgba8(source);
  ImageBuffer out = make_rgba8_image(width, height, 0);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;

  const AxisWeights columns = axis_weights(source.width, width);
  const AxisWeights rows = axis_weights(source.height, height);
  // The source rows of one output row are consecutive and move forward from
  // one output row to the next, so a ring a little larger than the widest span
  // holds every row that is still needed.
  const std::size_t ring_size = rows.widest + 1;
  std::vector<std::vector<float>> ring(ring_size, std::vector<float>(std::size_t{width} * 4));
  std::vector<std::int64_t> ring_row(ring_size, -1);
  std::vector<std::uint8_t> rgba(std::size_t{source.width} * 4);
  std::vector<float> sum(std::size_t{width} * 4);

  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* weight = rows.weights.data() + rows.offset[y];
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const std::uint32_t source_y = rows.first[y] + k;
      const std::size_t slot = source_y % ring_size;
      if (ring_row[slot] != source_y) {
        resample_row(source, source_y, columns, rgba, ring[slot]);
        ring_row[slot] = source_y;
      }
      const float* row = ring[slot].data();
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += weight[k] * row[i];
    }
    std::uint8_t* target = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x, target += 4) {
      const float* pixel = sum.data() + std::size_t{x} * 4;
      const float alpha = pixel[3];
      if (alpha <= 0.0f) continue;  // fully transparent stays 0, 0, 0, 0
      target[0] = to_sample(pixel[0] / alpha);
      target[1] = to_sample(pixel[1] / alpha);
      target[2] = to_sample(pixel[2] / alpha);
      target[3] = to_sample(alpha);
    }
  }
  return out;
}

}  // namespace tavik::platform
