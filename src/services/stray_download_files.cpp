#include "services/stray_download_files.hpp"

#include <string>
#include <system_error>

#include "platform/files/held_file.hpp"
#include "platform/text/uuid.hpp"
#include "services/generation_context.hpp"
#include "services/settings_file_store.hpp"

namespace tavik::services {

namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kMaxShortIdCharacters = 6;

// Counts Unicode scalar values by their lead bytes; the short id is cut by
// characters, not bytes.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void remove_from_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_download_temp_name(it->path().filename().string())) continue;
    // Never a folder or a link that merely carries the name, and never a
    // file that its writer (maybe another program) still holds.
    (void)platform::remove_unheld_file(it->path());
  }
}

}  // namespace

bool is_download_temp_name(std::string_view name) {
  if (name.size() < 1 + 1 + kUuidLength + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  if (!platform::is_lower_case_uuid_text(name.substr(name.size() - kUuidLength))) return false;
  name.remove_suffix(kUuidLength);
  if (!name.ends_with('.')) return false;
  name.remove_suffix(1);
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  return name.find('-') == std::string_view::npos && name.find('/') == std::string_view::npos &&
         character_count(name) <= kMaxShortIdCharacters;
}

void remove_stray_download_files(const std::filesystem::path& output_root) {
  remove_from_folder(output_root / "images");
  remove_from_folder(output_root / "videos");
}

void remove_stray_download_files(platform::AppHandle& app) {
  auto settings = load_settings(app);
  if (!settings) return;
  auto download = build_download_context(app, settings.value());
  if (!download) return;
  remove_stray_download_files(download->output_root);
}

}  // namespace tavik::services
