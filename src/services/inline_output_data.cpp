/*
 * Handles outputs that the service sent inline as base64 rather than as an address.
 * inline_output_data finds the text in the output's metadata, and decode_inline_output turns it
 * into bytes. inline_output_extension names the file type from the bytes' signature and, for a
 * picture, requires the bytes to be complete. After the file is written, record_output_media_type
 * sets mimeType and drop_inline_output_data nulls the base64 text. All these steps key on the same
 * seven extension strings, so a new format must be added to the signature, completeness and media
 * type tables alike.
 */
#include "services/inline_output_data.hpp"

#include <algorithm>

#include "platform/image/whole_picture.hpp"
#include "platform/text/ascii_text.hpp"
#include "platform/text/base64.hpp"

namespace tavik::services {

namespace {

bool inline_bytes_begin_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  // A buffer shorter than offset plus the magic's length never matches, so the comparison below
  // never reads past its end.
  if (bytes.size() < offset + magic.size()) return false;
  // Compares byte by byte, casting each char of the magic to uint8_t, so values above 0x7f compare
  // equal to the same byte.
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

const char* inline_picture_extension_of(platform::PictureFormat format) {
  switch (format) {
    case platform::PictureFormat::png:
      return "png";
    case platform::PictureFormat::jpeg:
      return "jpg";
    case platform::PictureFormat::webp:
      return "webp";
    case platform::PictureFormat::gif:
      return "gif";
  }
  // Reached only for a value outside the four listed cases, which then maps to png.
  return "png";
}

std::optional<std::string> inline_video_extension(std::span<const std::uint8_t> bytes) {
  if (inline_bytes_begin_with(bytes, 0, "\x1a\x45\xdf\xa3")) return "webm";
  // Tested before the plain ftyp check, because a QuickTime file also has ftyp at offset 4 and
  // would otherwise be named mp4.
  if (inline_bytes_begin_with(bytes, 4, "ftypqt  ")) return "mov";
  if (inline_bytes_begin_with(bytes, 4, "ftyp")) return "mp4";
  return std::nullopt;
}

models::AppError invalid_inline_output(std::string_view message) {
  return models::new_app_error(models::error_code::kDownloadFailed, message);
}

bool is_inline_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Some services send the picture as a data URL: its base64 follows the
// header. A data URL of another encoding stays as it is, and is refused.
std::string_view inline_base64_part(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_inline_blank(text[start])) ++start;
  const std::string_view rest = text.substr(start);
  // Leading blanks are skipped and the "data:" scheme is compared without regard to case; a text
  // that does not start that way is returned whole, blanks included.
  if (rest.size() < 5 || !platform::iequals_ascii(rest.substr(0, 5), "data:")) return text;
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return text;
  const std::string_view header = rest.substr(0, comma);
  constexpr std::string_view kBase64Mark = ";base64";
  // The header must end with ";base64": "data:image/png;base64" qualifies, but "data:image/png"
  // does not, and such a text is returned whole so that decoding it fails.
  if (header.size() < kBase64Mark.size() ||
      !platform::iequals_ascii(header.substr(header.size() - kBase64Mark.size()), kBase64Mark)) {
    return text;
  }
  return rest.substr(comma + 1);
}

}  // namespace

const std::string* inline_output_data(const models::GenerationOutput& output) {
  // An output with a remote address or a local path is never treated as inline, even if its
  // metadata still has the key.
  if (output.remoteUrl || output.localPath || !output.metadata || !output.metadata->is_object()) return nullptr;
  const auto found = output.metadata->find(kInlineDataKey);
  if (found == output.metadata->end() || !found->is_string()) return nullptr;
  // The pointer points into the output's own metadata, so it stays usable only while that member
  // is neither changed nor destroyed.
  return found->get_ptr<const std::string*>();
}

Result<std::vector<std::uint8_t>, models::AppError> decode_inline_output(std::string_view text) {
  text = inline_base64_part(text);
  // The usual text is canonical already: decoded where it lies, it is never
  // held twice. Blanks are outside the alphabet, so a text that decodes as
  // it is holds none; only one that fails is read again without them.
  Result<std::vector<std::uint8_t>, std::string> bytes = std::vector<std::uint8_t>();
  // The direct decode is tried only for a length divisible by four; otherwise bytes keeps its
  // empty placeholder and the cleaning pass below runs.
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
  // An empty result is refused too, so a text made only of blanks or padding counts as invalid.
  if (!bytes || bytes.value().empty()) return make_err(invalid_inline_output(kInvalidInlineOutputMessage));
  return std::move(bytes).value();
}

std::optional<std::string> output_extension_by_signature(std::span<const std::uint8_t> opening,
                                                         models::GenerationOutputType type) {
  // A video output is judged by the video signatures only, and a picture output by the picture
  // signatures only.
  if (type == models::GenerationOutputType::Video) return inline_video_extension(opening);
  if (const auto format = platform::picture_signature(opening)) return inline_picture_extension_of(*format);
  return std::nullopt;
}

bool output_bytes_are_whole(std::string_view extension, platform::EncodedBytes& bytes) {
  for (const auto format : {platform::PictureFormat::png, platform::PictureFormat::jpeg, platform::PictureFormat::webp,
                            platform::PictureFormat::gif}) {
    if (extension == inline_picture_extension_of(format)) return platform::is_whole_picture(format, bytes);
  }
  // An extension outside the four picture formats, that is a video one, counts as whole.
  return true;
}

std::string_view output_media_type(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  if (extension == "mp4") return "video/mp4";
  if (extension == "mov") return "video/quicktime";
  if (extension == "webm") return "video/webm";
  return {};
}

Result<std::string, models::AppError> inline_output_extension(std::span<const std::uint8_t> bytes,
                                                              models::GenerationOutputType type) {
  auto extension = output_extension_by_signature(bytes, type);
  // The span is wrapped as in-memory EncodedBytes because output_bytes_are_whole takes
  // EncodedBytes.
  platform::EncodedBytesInMemory held(bytes);
  if (extension && output_bytes_are_whole(*extension, held)) return std::move(*extension);
  return make_err(invalid_inline_output(type == models::GenerationOutputType::Video ? kInlineNotVideoMessage
                                                                                    : kInlineNotPictureMessage));
}

void record_output_media_type(models::GenerationOutput& output, std::string_view extension) {
  const std::string_view media_type = output_media_type(extension);
  // Nothing is written for an unknown extension, or when the metadata is absent or is not an
  // object; no metadata object is ever created here.
  if (media_type.empty() || !output.metadata || !output.metadata->is_object()) return;
  (*output.metadata)["mimeType"] = std::string(media_type);
}

void drop_inline_output_data(models::GenerationOutput& output) {
  // Set to JSON null rather than erased, so the key remains; inline_output_data then finds a
  // non-string value and returns null.
  if (output.metadata && output.metadata->is_object()) (*output.metadata)[std::string(kInlineDataKey)] = json::Value();
}

}  // namespace tavik::services
