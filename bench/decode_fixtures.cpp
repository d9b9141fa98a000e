// Writes the pictures that bench/decode_memory.sh hands to the program: each
// small on disk and large, or slow, once decoded.
//
//   decode_fixtures DIR
//
//   wide.webp      16383 x 8000, one colour with alpha, lossless: a few KB
//                  that decode to 524 MB
//   claims.webp    68 bytes: an animation header claiming a 16383 x 8000
//                  canvas, and a frame header with nothing behind it
//   frames.webp    a 64 x 64 animation of a million frames (about 40 MB)
//   slow.png       11000 x 11000 RGBA with a smooth pattern: a 484 MB decode
//                  that takes seconds to turn into a data URL
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/image/png_row_encoder.hpp"

using namespace tavik;
using Bytes = std::vector<std::uint8_t>;

namespace {

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

void put_le24(Bytes& bytes, std::uint32_t value) {
  for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void put_le32(Bytes& bytes, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

void import_solid(WebPPicture& picture, int width, int height, std::uint32_t argb) {
  WebPPictureInit(&picture);
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  if (!WebPPictureAlloc(&picture)) std::exit(1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.argb[static_cast<std::size_t>(y) * picture.argb_stride + x] = argb;
  }
}

Bytes solid_lossless_webp(int width, int height, std::uint32_t argb) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  WebPPicture picture;
  import_solid(picture, width, height, argb);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) std::exit(1);
  WebPPictureFree(&picture);
  Bytes out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  return out;
}

// RIFF, VP8X (animation and alpha), ANIM, and an animation frame's header
// that claims a frame with no data behind it.
Bytes claiming_animation(std::uint32_t width, std::uint32_t height) {
  Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  put_le32(file, 10);
  file.insert(file.end(), {0x12, 0, 0, 0});
  put_le24(file, width - 1);
  put_le24(file, height - 1);
  file.insert(file.end(), {'A', 'N', 'I', 'M'});
  put_le32(file, 6);
  file.insert(file.end(), {0, 0, 0, 0, 0, 0});
  file.insert(file.end(), {'A', 'N', 'M', 'F'});
  put_le32(file, 16);
  put_le24(file, 0);
  put_le24(file, 0);
  put_le24(file, width - 1);
  put_le24(file, height - 1);
  put_le24(file, 100);
  file.push_back(0);
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
  return file;
}

// An animation of two frames of `size` x `size`, the second of one pixel.
Bytes two_frames(int size) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(size, size, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (std::uint32_t argb : {0xFF336699u, 0xFF996633u}) {
    WebPPicture picture;
    import_solid(picture, size, size, argb);
    if (timestamp > 0) picture.argb[0] = 0xFF000000u;  // one pixel changes
    if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) std::exit(1);
    WebPPictureFree(&picture);
    timestamp += 40;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder, &data)) std::exit(1);
  WebPAnimEncoderDelete(encoder);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return out;
}

// The second frame of a two-frame animation (a one-pixel change) repeated
// until the file holds `frames` frames.
Bytes many_frames(int size, int frames) {
  Bytes file = two_frames(size);
  std::size_t second = 0;
  int seen = 0;
  for (std::size_t i = 12; i + 4 <= file.size(); ++i) {
    if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(i), file.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                   "ANMF") &&
        ++seen == 2) {
      second = i;
      break;
    }
  }
  if (second == 0) std::exit(1);
  const Bytes frame(file.begin() + static_cast<std::ptrdiff_t>(second), file.end());
  for (int i = 2; i < frames; ++i) file.insert(file.end(), frame.begin(), frame.end());
  const auto riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int k = 0; k < 4; ++k) file[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
  return file;
}

Bytes patterned_png(std::uint32_t size) {
  Bytes out;
  platform::PngRowEncoder encoder(
      [&out](const std::uint8_t* bytes, std::size_t count) { out.insert(out.end(), bytes, bytes + count); },
      platform::PngMatching::runs);
  if (!encoder.start(size, size, platform::kRgba8)) std::exit(1);
  std::vector<std::uint8_t> row(std::size_t{size} * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* p = row.data() + std::size_t{x} * 4;
      p[0] = static_cast<std::uint8_t>(x >> 5);
      p[1] = static_cast<std::uint8_t>(y >> 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) >> 6);
      p[3] = 255;
    }
    if (!encoder.write_row(row.data())) std::exit(1);
  }
  if (!encoder.finish()) std::exit(1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  write_file(dir / "wide.webp", solid_lossless_webp(16383, 8000, 0x80336699u));
  write_file(dir / "claims.webp", claiming_animation(16383, 8000));
  write_file(dir / "frames.webp", many_frames(64, 1000000));
  write_file(dir / "slow.png", patterned_png(11000));
  return 0;
}
