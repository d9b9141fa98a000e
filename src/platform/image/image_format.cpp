/*
 * Tells an encoded picture's format from fixed byte signatures at its start alone; anything that
 * matches none of them, an empty span included, is unknown.
 */
#include "platform/image/image_format.hpp"

#include <algorithm>
#include <array>

namespace tavik::platform {

namespace {

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, const std::array<std::uint8_t, N>& magic) {
  // The length test comes first, so std::equal never reads past the end of a short span.
  return bytes.size() >= offset + N && std::equal(magic.begin(), magic.end(), bytes.begin() + offset);
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 3> kJpegSignature{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 4> kRiff{'R', 'I', 'F', 'F'};
constexpr std::array<std::uint8_t, 4> kWebp{'W', 'E', 'B', 'P'};

}  // namespace

ImageFormat detect_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, 0, kPngSignature)) return ImageFormat::png;
  if (starts_with(bytes, 0, kJpegSignature)) return ImageFormat::jpeg;
  // A WebP needs two matches, RIFF at offset 0 and WEBP at offset 8; bytes 4 to 7 are not checked.
  if (starts_with(bytes, 0, kRiff) && starts_with(bytes, 8, kWebp)) return ImageFormat::webp;
  return ImageFormat::unknown;
}

}  // namespace tavik::platform
