// How far the reduced-scale JPEG decoding that a shrinking resize uses lands
// from decoding the whole picture and area-averaging it: for each JPEG given,
// and for each target size (a 1024 x 1024 cell, and the sizes of a half, a
// quarter and an eighth of the picture, where the scaled decode alone makes
// the result), the largest difference of any channel of any pixel and the
// mean absolute difference.
//
//   jpeg_shrink_difference FILE.jpg...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/image/area_resize.hpp"
#include "platform/image/image_decoder.hpp"

using namespace tavik;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.jpg...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto whole = platform::decode_image(bytes);
    if (!whole) {
      std::fprintf(stderr, "%s: %s\n", argv[i], whole.error().c_str());
      return 1;
    }
    std::printf("%s (%u x %u)\n", argv[i], whole->width, whole->height);
    struct Target {
      std::uint32_t width, height;
    };
    std::vector<Target> targets = {{1024, 1024}};
    for (std::uint32_t d : {2u, 4u, 8u}) targets.push_back({(whole->width + d - 1) / d, (whole->height + d - 1) / d});
    for (const Target& t : targets) {
      auto shrunk = platform::decode_image_to_shrink(bytes, t.width, t.height);
      if (!shrunk) return 1;
      const platform::ImageBuffer fast = platform::resize_area(*shrunk, t.width, t.height);
      const platform::ImageBuffer exact = platform::resize_area(*whole, t.width, t.height);
      int largest = 0;
      double total = 0;
      for (std::size_t k = 0; k < exact.pixels.size(); ++k) {
        const int d = std::abs(int{fast.pixels[k]} - int{exact.pixels[k]});
        largest = std::max(largest, d);
        total += d;
      }
      std::printf("  to %5u x %-5u decoded at %5u x %-5u largest difference %3d, mean %.3f\n", t.width, t.height,
                  shrunk->width, shrunk->height, largest, total / static_cast<double>(exact.pixels.size()));
    }
  }
  return 0;
}
