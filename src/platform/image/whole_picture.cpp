#include "platform/image/whole_picture.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tavik::platform {

namespace {

// Reads a picture's structure through EncodedBytes; a byte that cannot be
// had (past the end, or a failed read) reads as none, and the walk ends
// there as a picture cut short.
class PictureWalk {
 public:
  explicit PictureWalk(EncodedBytes& bytes) : bytes_(bytes), size_(bytes.size()) {}

  std::uint64_t size() const { return size_; }
  bool holds(std::uint64_t at, std::uint64_t count) const { return at <= size_ && size_ - at >= count; }

  std::optional<std::uint8_t> byte(std::uint64_t at) {
    const auto got = bytes_.at(at, 1);
    if (got.empty()) return std::nullopt;
    return got[0];
  }

  // `count` (at most 8) bytes from `at`, most significant first.
  std::optional<std::uint64_t> big_endian(std::uint64_t at, std::size_t count) {
    if (!holds(at, count)) return std::nullopt;
    const auto got = bytes_.at(at, count);
    if (got.size() < count) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | got[i];
    return value;
  }

  bool begins_with(std::uint64_t at, std::string_view magic) {
    if (!holds(at, magic.size())) return false;
    const auto got = bytes_.at(at, magic.size());
    return got.size() >= magic.size() && std::memcmp(got.data(), magic.data(), magic.size()) == 0;
  }

  // The offset of the next 0xFF byte from `at` on, none when there is none.
  std::optional<std::uint64_t> next_ff(std::uint64_t at) {
    while (at < size_) {
      // Whatever the window holds from `at` on: asking for more would read
      // the window again at every FF.
      const auto got = bytes_.at(at, 1);
      if (got.empty()) return std::nullopt;
      if (const void* found = std::memchr(got.data(), 0xFF, got.size())) {
        return at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - got.data());
      }
      at += got.size();
    }
    return std::nullopt;
  }

 private:
  EncodedBytes& bytes_;
  std::uint64_t size_;
};

bool png_walks_to_its_end(PictureWalk& walk) {
  std::uint64_t at = 8;
  while (walk.holds(at, 12)) {
    const auto length = walk.big_endian(at, 4);
    if (!length || *length > 0x7fffffffu || !walk.holds(at + 12, *length)) return false;
    if (walk.begins_with(at + 4, "IEND")) return true;
    at += 12 + *length;
  }
  return false;
}

// Past a scan's coded data: stuffed bytes (FF 00) and restart markers are
// part of it, fill bytes (FF FF) lead to a marker. The offset of the marker's
// first FF that ends the data.
std::optional<std::uint64_t> jpeg_end_of_coded_data(PictureWalk& walk, std::uint64_t at) {
  for (;;) {
    const auto ff = walk.next_ff(at);
    if (!ff) return std::nullopt;
    const auto next = walk.byte(*ff + 1);
    if (!next) return std::nullopt;
    if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7) || *next == 0xFF) {
      at = *ff + (*next == 0xFF ? 1 : 2);
      continue;
    }
    return *ff;
  }
}

bool jpeg_walks_to_its_end(PictureWalk& walk) {
  std::uint64_t at = 2;
  bool scanned = false;
  for (;;) {
    if (walk.byte(at) != std::uint8_t{0xFF}) return false;
    // Any number of fill bytes may come before a marker.
    while (walk.byte(at) == std::uint8_t{0xFF}) ++at;
    const auto marker = walk.byte(at);
    if (!marker) return false;
    ++at;
    if (*marker == 0xD9) return scanned;
    if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;  // markers without a segment
    if (*marker == 0x00 || *marker == 0xD8) return false;
    const auto length = walk.big_endian(at, 2);
    // A segment that claims more than there is ends the walk past the end;
    // one that claims less than its own length leads to no marker.
    if (!length) return false;
    at += *length;
    if (*marker == 0xDA) {
      const auto end = jpeg_end_of_coded_data(walk, at);
      if (!end) return false;
      scanned = true;
      at = *end;
    }
  }
}

// A run of sub-blocks, each a length byte and that many bytes, closed by a
// zero length. The offset after the closing zero.
std::optional<std::uint64_t> gif_after_sub_blocks(PictureWalk& walk, std::uint64_t at) {
  for (;;) {
    const auto length = walk.byte(at);
    if (!length) return std::nullopt;
    ++at;
    if (*length == 0) return at;
    at += *length;
  }
}

std::uint64_t gif_colour_table_bytes(std::uint8_t flags) {
  return (flags & 0x80) != 0 ? 3u * (std::uint64_t{2} << (flags & 0x07)) : 0u;
}

bool gif_walks_to_its_end(PictureWalk& walk) {
  // The header and the logical screen descriptor, then its colour table.
  const auto screen_flags = walk.byte(10);
  if (!screen_flags) return false;
  std::uint64_t at = 13 + gif_colour_table_bytes(*screen_flags);
  bool has_image = false;
  for (;;) {
    const auto introducer = walk.byte(at);
    if (!introducer) return false;
    ++at;
    if (*introducer == 0x3B) return has_image;
    std::optional<std::uint64_t> after;
    if (*introducer == 0x21) {  // an extension: its label, then its sub-blocks
      after = gif_after_sub_blocks(walk, at + 1);
    } else if (*introducer == 0x2C) {  // an image: its descriptor, colour table, code size and data
      const auto image_flags = walk.byte(at + 8);
      if (!image_flags) return false;
      at += 9 + gif_colour_table_bytes(*image_flags);
      after = gif_after_sub_blocks(walk, at + 1);
      has_image = true;
    } else {
      return false;
    }
    if (!after) return false;
    at = *after;
  }
}

bool webp_holds_its_length(PictureWalk& walk) {
  const auto little = walk.big_endian(4, 4);
  if (!little) return false;
  const std::uint64_t riff_size =
      ((*little & 0xFF) << 24) | ((*little & 0xFF00) << 8) | ((*little >> 8) & 0xFF00) | ((*little >> 24) & 0xFF);
  return riff_size >= 4 && walk.holds(8, riff_size);
}

bool opening_begins_with(std::span<const std::uint8_t> opening, std::string_view magic, std::size_t offset = 0) {
  return opening.size() >= offset + magic.size() &&
         std::memcmp(opening.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<PictureFormat> picture_signature(std::span<const std::uint8_t> opening) {
  if (opening_begins_with(opening, "\x89PNG\r\n\x1a\n")) return PictureFormat::png;
  if (opening_begins_with(opening, "\xff\xd8\xff")) return PictureFormat::jpeg;
  if (opening_begins_with(opening, "RIFF") && opening_begins_with(opening, "WEBP", 8)) return PictureFormat::webp;
  if (opening_begins_with(opening, "GIF87a") || opening_begins_with(opening, "GIF89a")) return PictureFormat::gif;
  return std::nullopt;
}

bool is_whole_picture(PictureFormat format, EncodedBytes& bytes) {
  PictureWalk walk(bytes);
  switch (format) {
    case PictureFormat::png:
      return png_walks_to_its_end(walk);
    case PictureFormat::jpeg:
      return jpeg_walks_to_its_end(walk);
    case PictureFormat::webp:
      return webp_holds_its_length(walk);
    case PictureFormat::gif:
      return gif_walks_to_its_end(walk);
  }
  return false;
}

}  // namespace tavik::platform
