#include "services/stray_import_files.hpp"

#include <system_error>

#include "platform/files/held_file.hpp"
#include "platform/text/uuid.hpp"
#include "services/input_asset_service.hpp"

namespace tavik::services {

namespace {

constexpr std::string_view kImportCopyPrefix = ".";
constexpr std::string_view kImportCopySuffix = ".tmp";

}  // namespace

std::string new_import_temp_name() {
  std::string name(kImportCopyPrefix);
  name += platform::new_uuid_v4();
  name += kImportCopySuffix;
  return name;
}

bool is_import_temp_name(std::string_view name) {
  if (!name.starts_with(kImportCopyPrefix) || !name.ends_with(kImportCopySuffix)) return false;
  name.remove_prefix(kImportCopyPrefix.size());
  name.remove_suffix(kImportCopySuffix.size());
  return platform::is_lower_case_uuid_text(name);
}

void remove_stray_import_files(const std::filesystem::path& input_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(input_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_import_temp_name(it->path().filename().string())) continue;
    // Never a folder or a link that merely carries the name, and never a
    // file that its writer (maybe another program) still holds.
    (void)platform::remove_unheld_file(it->path());
  }
}

void remove_stray_import_files(platform::AppHandle& app) {
  auto input_dir = input_images_dir(app);
  if (input_dir) remove_stray_import_files(input_dir.value());
}

}  // namespace tavik::services
