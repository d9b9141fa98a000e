#include "services/output_file_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "models/job_enumerations.hpp"
#include "platform/text/uuid.hpp"
#include "services/output_downloads.hpp"

namespace tavik::services {

namespace {

constexpr std::array<std::string_view, 4> kImageFileExtensions = {"png", "jpg", "webp", "gif"};
constexpr std::array<std::string_view, 3> kVideoFileExtensions = {"mp4", "webm", "mov"};
// The longest counter a 64-bit count can print.
constexpr std::size_t kMaxOutputCounterDigits = 20;

bool is_output_name_digit(char c) { return c >= '0' && c <= '9'; }

// Takes `count` digits off the front of `text` as a number within
// [low, high]; false leaves `text` as it may be.
bool take_output_name_number(std::string_view& text, std::size_t count, int low, int high) {
  if (text.size() < count) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_output_name_digit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value >= low && value <= high;
}

bool take_output_name_text(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The UTC stamp "%Y%m%d-%H%M%S" as gmtime and strftime print it: a second
// may be 60 (a leap second), nothing else goes beyond the calendar's range.
bool take_output_name_stamp(std::string_view& text) {
  return take_output_name_number(text, 4, 0, 9999) && take_output_name_number(text, 2, 1, 12) &&
         take_output_name_number(text, 2, 1, 31) && take_output_name_text(text, "-") &&
         take_output_name_number(text, 2, 0, 23) && take_output_name_number(text, 2, 0, 59) &&
         take_output_name_number(text, 2, 0, 60);
}

// "-<counter>" as the download numbers a taken name: 2, 3, ... in decimal,
// without leading zeros.
bool is_output_name_counter(std::string_view text) {
  if (!take_output_name_text(text, "-")) return false;
  if (text.empty() || text.size() > kMaxOutputCounterDigits ||
      !std::all_of(text.begin(), text.end(), is_output_name_digit))
    return false;
  if (text.front() == '0') return false;
  return text.size() > 1 || text.front() >= '2';
}

bool is_output_name_mode(std::string_view mode) {
  const auto& modes = json::EnumTexts<models::GenerationMode>::texts;
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

template <std::size_t N>
bool is_output_name_extension_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// One part of a path as the system reads it: no NUL, which would end the
// name there, and no separator.
bool is_single_output_name_part(std::string_view text) {
  return text.find('\0') == std::string_view::npos && text.find('/') == std::string_view::npos;
}

}  // namespace

bool is_output_file_name(std::string_view folder_name, std::string_view file_name, std::string_view mode,
                         std::string_view job_id) {
  if (!is_output_name_mode(mode)) return false;
  // Stored ids come back from the page as it holds them: only the program's
  // own form yields the six hexadecimal digits its download writes, and a
  // NUL or "/" there could otherwise match a name the system reads shorter.
  if (!platform::is_lower_case_uuid_text(job_id)) return false;
  if (!is_single_output_name_part(folder_name) || !is_single_output_name_part(file_name)) return false;
  std::string_view rest = file_name;
  const std::string job_short_id = short_id(job_id, 6);
  if (!take_output_name_text(rest, mode) || !take_output_name_text(rest, "-") || !take_output_name_stamp(rest) ||
      !take_output_name_text(rest, "-") || !take_output_name_text(rest, job_short_id))
    return false;
  // What is left is "[-<counter>].<ext>"; the extension holds no dot, and the
  // short id may (it is the job's own text), which was taken whole above.
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = rest.substr(dot + 1);
  const std::string_view between = rest.substr(0, dot);
  if (!between.empty() && !is_output_name_counter(between)) return false;
  if (folder_name == "images") return is_output_name_extension_of(extension, kImageFileExtensions);
  if (folder_name == "videos") return is_output_name_extension_of(extension, kVideoFileExtensions);
  return false;
}

}  // namespace tavik::services
