/*
 * Checks that an absolute path resolves, through every link and "..", to a regular file lying
 * below the canonical images or videos subfolder of the output folder the saved settings give now,
 * and returns a short reason for each way it fails.
 */
#include "services/output_file_scope.hpp"

#include <system_error>

#include "services/settings_file_store.hpp"
#include "services/settings_service.hpp"

namespace tavik::services {

namespace {

// `inner` lies strictly below `folder`, compared part by part, so that
// "/out/images-old" is not taken for a file of "/out/images".
bool lies_below(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  // Every part of the folder must match inner's part at the same place, and inner must still have
  // a part left, so the folder itself does not count as lying below it.
  auto a = folder.begin();
  auto b = inner.begin();
  for (; a != folder.end(); ++a, ++b) {
    if (b == inner.end() || *a != *b) return false;
  }
  return b != inner.end();
}

}  // namespace

Result<Unit, std::string> check_output_file(platform::AppHandle& app, const std::filesystem::path& path) {
  if (!path.is_absolute()) return make_err(std::string("the path is not absolute"));
  auto settings = load_settings(app);
  if (!settings) return make_err(settings.error());
  auto output_dir = effective_output_dir(app, settings->outputDir);
  if (!output_dir) return make_err(output_dir.error());

  std::error_code error;
  const auto file = std::filesystem::canonical(path, error);
  if (error) return make_err("the file cannot be resolved: " + error.message());
  if (!std::filesystem::is_regular_file(file, error)) return make_err(std::string("not a regular file"));
  for (const char* kind : {"images", "videos"}) {
    // A subfolder that cannot be resolved, such as one not yet created, is skipped rather than
    // failing the whole check.
    const auto folder = std::filesystem::canonical(std::filesystem::path(*output_dir) / kind, error);
    if (!error && lies_below(file, folder)) return Unit{};
  }
  return make_err(std::string("the file is not in the output folder's images or videos"));
}

}  // namespace tavik::services
