#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/image/encoded_bytes.hpp"

namespace tavik::platform {

enum class PictureFormat { png, jpeg, webp, gif };

// The picture format that the leading bytes name (PNG, JPEG, WebP in RIFF,
// GIF87a or GIF89a), from their signature alone.
std::optional<PictureFormat> picture_signature(std::span<const std::uint8_t> opening);

// Whether the bytes, which begin with the signature of `format`, hold a whole
// picture: its structure, followed from the signature, leads to the end the
// format marks. A PNG's chunks lead to its end chunk; a JPEG's segments lead,
// length by length, to a scan and on through the coded data to the end
// marker that follows it (so an end marker inside a segment, such as that of
// a thumbnail in its metadata, is no end); a GIF's blocks and sub-blocks lead
// to its trailer after at least one image; a WebP holds the length its
// header gives. Bytes after that end are allowed. Only the structure is read:
// a PNG's chunk heads, a JPEG's segment heads and coded data, a GIF's block
// heads.
bool is_whole_picture(PictureFormat format, EncodedBytes& bytes);

}  // namespace tavik::platform
