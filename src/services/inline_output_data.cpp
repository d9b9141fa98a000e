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

std::string inline_picture_extension(std::span<const std::uint8_t> bytes) {
  switch (platform::detect_image_format(bytes)) {
    case platform::ImageFormat::png:
      return "png";
    case platform::ImageFormat::jpeg:
      return "jpg";
    case platform::ImageFormat::webp:
      return "webp";
    case platform::ImageFormat::unknown:
      break;
  }
  if (inline_bytes_begin_with(bytes, 0, "GIF87a") || inline_bytes_begin_with(bytes, 0, "GIF89a")) return "gif";
  return "png";
}

std::string inline_video_extension(std::span<const std::uint8_t> bytes) {
  if (inline_bytes_begin_with(bytes, 0, "\x1a\x45\xdf\xa3")) return "webm";
  if (inline_bytes_begin_with(bytes, 4, "ftypqt  ")) return "mov";
  return "mp4";
}

models::AppError invalid_inline_output() {
  return models::new_app_error(models::error_code::kDownloadFailed, kInvalidInlineOutputMessage);
}

}  // namespace

const std::string* inline_output_data(const models::GenerationOutput& output) {
  if (output.remoteUrl || output.localPath || !output.metadata || !output.metadata->is_object()) return nullptr;
  const auto found = output.metadata->find(kInlineDataKey);
  if (found == output.metadata->end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

Result<std::vector<std::uint8_t>, models::AppError> decode_inline_output(std::string_view text) {
  std::string compact;
  compact.reserve(text.size() + 3);
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  // Encoders that leave the padding off still mean the same bytes.
  while (compact.size() % 4 != 0 && compact.size() % 4 != 1) compact += '=';
  auto bytes = platform::base64_decode(compact);
  if (!bytes || bytes.value().empty()) return make_err(invalid_inline_output());
  return std::move(bytes).value();
}

std::string inline_output_extension(std::span<const std::uint8_t> bytes, models::GenerationOutputType type) {
  return type == models::GenerationOutputType::Video ? inline_video_extension(bytes) : inline_picture_extension(bytes);
}

void drop_inline_output_data(models::GenerationOutput& output) {
  if (output.metadata && output.metadata->is_object()) (*output.metadata)[std::string(kInlineDataKey)] = json::Value();
}

}  // namespace tavik::services
