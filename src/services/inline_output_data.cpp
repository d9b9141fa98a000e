#include "services/inline_output_data.hpp"

#include <algorithm>

#include "platform/image/image_format.hpp"
#include "platform/text/base64.hpp"

namespace tavik::services {

namespace {

bool inline_bytes_begin_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  if (bytes.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::uint32_t inline_big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

std::uint32_t inline_little_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

// Encoders may pad a file with zero bytes after its last marker.
std::span<const std::uint8_t> without_zero_padding(std::span<const std::uint8_t> bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  return bytes.first(end);
}

// Whether the chunks that follow the signature lead, length by length, to
// the end chunk: a picture cut short ends inside one of them. Only the
// chunk heads are read.
bool png_reaches_its_end(std::span<const std::uint8_t> bytes) {
  std::size_t at = 8;
  while (bytes.size() - at >= 12) {
    const std::uint32_t length = inline_big_endian_u32(bytes, at);
    if (length > 0x7fffffffu || bytes.size() - at - 12 < length) return false;
    if (inline_bytes_begin_with(bytes, at + 4, "IEND")) return true;
    at += 12 + std::size_t{length};
  }
  return false;
}

bool jpeg_reaches_its_end(std::span<const std::uint8_t> bytes) {
  const auto kept = without_zero_padding(bytes);
  return kept.size() >= 4 && kept[kept.size() - 2] == 0xFF && kept[kept.size() - 1] == 0xD9;
}

bool webp_reaches_its_end(std::span<const std::uint8_t> bytes) {
  const std::uint64_t riff_size = inline_little_endian_u32(bytes, 4);
  return riff_size >= 4 && bytes.size() >= riff_size + 8;
}

bool gif_reaches_its_end(std::span<const std::uint8_t> bytes) {
  const auto kept = without_zero_padding(bytes);
  return kept.size() > 6 && kept.back() == 0x3B;
}

// Of a picture only a whole one of the four kinds is kept as one.
std::optional<std::string> inline_picture_extension(std::span<const std::uint8_t> bytes) {
  switch (platform::detect_image_format(bytes)) {
    case platform::ImageFormat::png:
      if (png_reaches_its_end(bytes)) return "png";
      return std::nullopt;
    case platform::ImageFormat::jpeg:
      if (jpeg_reaches_its_end(bytes)) return "jpg";
      return std::nullopt;
    case platform::ImageFormat::webp:
      if (webp_reaches_its_end(bytes)) return "webp";
      return std::nullopt;
    case platform::ImageFormat::unknown:
      break;
  }
  if (inline_bytes_begin_with(bytes, 0, "GIF87a") || inline_bytes_begin_with(bytes, 0, "GIF89a")) {
    if (gif_reaches_its_end(bytes)) return "gif";
  }
  return std::nullopt;
}

std::optional<std::string> inline_video_extension(std::span<const std::uint8_t> bytes) {
  if (inline_bytes_begin_with(bytes, 0, "\x1a\x45\xdf\xa3")) return "webm";
  if (inline_bytes_begin_with(bytes, 4, "ftypqt  ")) return "mov";
  if (inline_bytes_begin_with(bytes, 4, "ftyp")) return "mp4";
  return std::nullopt;
}

models::AppError invalid_inline_output(std::string_view message) {
  return models::new_app_error(models::error_code::kDownloadFailed, message);
}

bool is_inline_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const std::string* inline_output_data(const models::GenerationOutput& output) {
  if (output.remoteUrl || output.localPath || !output.metadata || !output.metadata->is_object()) return nullptr;
  const auto found = output.metadata->find(kInlineDataKey);
  if (found == output.metadata->end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

Result<std::vector<std::uint8_t>, models::AppError> decode_inline_output(std::string_view text) {
  // The usual text is canonical already: decoded where it lies, it is never
  // held twice. Blanks are outside the alphabet, so a text that decodes as
  // it is holds none; only one that fails is read again without them.
  Result<std::vector<std::uint8_t>, std::string> bytes = std::vector<std::uint8_t>();
  if (text.size() % 4 == 0) bytes = platform::base64_decode(text);
  if (text.size() % 4 != 0 || !bytes) {
    std::string kept;
    kept.reserve(text.size() + 3);
    for (char c : text) {
      if (!is_inline_blank(c)) kept += c;
    }
    // Encoders that leave the padding off still mean the same bytes.
    while (kept.size() % 4 != 0 && kept.size() % 4 != 1) kept += '=';
    bytes = platform::base64_decode(kept);
  }
  if (!bytes || bytes.value().empty()) return make_err(invalid_inline_output(kInvalidInlineOutputMessage));
  return std::move(bytes).value();
}

Result<std::string, models::AppError> inline_output_extension(std::span<const std::uint8_t> bytes,
                                                              models::GenerationOutputType type) {
  if (type == models::GenerationOutputType::Video) {
    if (auto extension = inline_video_extension(bytes)) return std::move(*extension);
    return make_err(invalid_inline_output(kInlineNotVideoMessage));
  }
  if (auto extension = inline_picture_extension(bytes)) return std::move(*extension);
  return make_err(invalid_inline_output(kInlineNotPictureMessage));
}

void drop_inline_output_data(models::GenerationOutput& output) {
  if (output.metadata && output.metadata->is_object()) (*output.metadata)[std::string(kInlineDataKey)] = json::Value();
}

}  // namespace tavik::services
