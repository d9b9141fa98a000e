// The image steps a reference picture goes through, on a 4096 x 4096
// photo-like JPEG (or PNG): decoding, resizing to a 1024 x 1024 cell (decoded
// as the composition decodes it), PNG encoding, the PNG data URL, and the
// composition of four such pictures. Each benchmark
// starts from the JPEG bytes, as the matching ImageMagick command in
// bench/image_vs_imagemagick.sh starts from the file.
//
// TAVIK_BENCH_PHOTO names the JPEG to use; without it one is made here from a
// synthetic pattern.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "platform/image/image_decoder.hpp"
#include "platform/image/png_encoder.hpp"
#include "platform/image/resized_decode.hpp"
#include "png_bytes_sink.hpp"
#include "services/png_data_url.hpp"
#include "services/reference_image_composition.hpp"

using namespace tavik;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth light and colour with fine grain, roughly what a camera gives.
Bytes synthetic_photo_jpeg(std::uint32_t size) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
  std::uint32_t noise = 1;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double fx = static_cast<double>(x) / size;
      const double fy = static_cast<double>(y) / size;
      const double light = 0.5 + 0.5 * std::sin(6.0 * fx + 3.0 * fy) * std::cos(4.0 * fy - 2.0 * fx);
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * size + x) * 3;
      const int grain = static_cast<int>((noise >> 24) % 17) - 8;
      for (int c = 0; c < 3; ++c) {
        const double tint = 0.6 + 0.4 * std::sin(2.0 * fx + c * 1.7 + fy);
        p[c] = static_cast<std::uint8_t>(std::clamp(light * tint * 255.0 + grain, 0.0, 255.0));
      }
    }
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = size;
  cinfo.image_height = size;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * size * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + length);
  std::free(buffer);
  return out;
}

const Bytes& photo() {
  static const Bytes bytes = [] {
    if (const char* path = std::getenv("TAVIK_BENCH_PHOTO")) {
      std::ifstream in(path, std::ios::binary);
      Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!file.empty()) return file;
      std::fprintf(stderr, "cannot read %s; using a synthetic photo\n", path);
    }
    return synthetic_photo_jpeg(4096);
  }();
  return bytes;
}

platform::ImageBuffer decoded_photo() {
  auto decoded = platform::decode_image(photo());
  if (!decoded) {
    std::fprintf(stderr, "cannot decode the photo: %s\n", decoded.error().c_str());
    std::abort();
  }
  return std::move(decoded).value();
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decoded_photo());
}

// Decoded and resized in one pass, as the composition draws a cell.
platform::ImageBuffer resized_photo() {
  platform::ImageBuffer cell = platform::make_rgba8_image(1024, 1024, 0);
  auto resized = platform::decode_resized(photo(), 1024, 1024, [&cell](std::uint32_t y, const std::uint8_t* rgba) {
    std::memcpy(cell.row(y), rgba, cell.row_bytes());
  });
  if (!resized) {
    std::fprintf(stderr, "cannot decode the photo: %s\n", resized.error().c_str());
    std::abort();
  }
  return cell;
}

void BM_DecodeResize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resized_photo());
}

void BM_DecodeEncodePng(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    bench::PngBytesSink writer;
    if (!platform::decode_image_rows(photo(), writer) || !writer.finish()) std::abort();
    size = writer.bytes().size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_DecodeResizeEncodePng(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::encode_png(resized_photo()));
}

void BM_PngDataUrl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(services::encode_png_data_url(photo()));
}

void BM_ComposeFour(benchmark::State& state) {
  const std::vector<Bytes> images(4, photo());
  for (auto _ : state) benchmark::DoNotOptimize(services::compose_reference_images(images));
}

}  // namespace

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEncodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeResizeEncodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDataUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeFour)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
