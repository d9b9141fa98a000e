/*
 * Builds the per-run contexts from one read of the settings. resolve_output_root picks the output
 * folder, and build_download_client makes the HTTP client that fetches outputs.
 * build_download_context joins those two, and build_generation_context adds the API client, the
 * input folder and the shared decode budget to either a download context or an inline output root.
 * Each builder returns the first error it meets, so a later step runs only after every earlier one
 * has succeeded.
 */
#include "services/generation_context.hpp"

#include <string>
#include <utility>

#include "platform/text/unicode_trim.hpp"
#include "services/image_decode_budget.hpp"
#include "services/input_asset_service.hpp"
#include "services/refine_tavik_error.hpp"
#include "services/run_seams.hpp"

namespace tavik::services {

Result<OutputRoot, models::AppError> resolve_output_root(platform::AppHandle& app,
                                                         const models::SettingsFile& settings) {
  // Surrounding Unicode whitespace is dropped, so a setting of only blanks counts as unset and
  // falls back to the application data folder.
  const std::string_view configured = platform::trim_unicode_whitespace(settings.outputDir);
  std::filesystem::path root;
  platform::FolderPin root_pin;
  if (!configured.empty()) {
    // A relative folder would depend on wherever the program was started.
    root = std::filesystem::path(std::string(configured));
    if (!root.is_absolute()) {
      return make_err(models::new_app_error(models::error_code::kInvalidSettings, "默认输出目录必须是绝对路径"));
    }
  } else {
    const auto& data_dir = app.app_data_dir();
    if (!data_dir) {
      return make_err(models::new_app_error_from_string(models::error_code::kFileSystemError,
                                                        "获取应用数据目录失败: " + data_dir.error()));
    }
    root = data_dir.value() / "output";
    // Only the default root gets a pin; a configured folder leaves root_pin default-constructed.
    root_pin = app.app_data_pin();
  }
  return OutputRoot{std::move(root), std::move(root_pin), file_sync_calls(app)};
}

Result<platform::HttpClient, models::AppError> build_download_client(std::chrono::milliseconds timeout) {
  platform::HttpClientOptions options;
  options.timeout = timeout;
  options.max_redirects = kDownloadMaxRedirects;
  options.receive_buffer_bytes = kDownloadReceiveBufferBytes;
  auto client = platform::HttpClient::build(std::move(options));
  if (!client) {
    return make_err(models::new_app_error_from_string(models::error_code::kNetworkError, client.error().text));
  }
  return std::move(client).value();
}

Result<DownloadContext, models::AppError> build_download_context(platform::AppHandle& app,
                                                                 const models::SettingsFile& settings) {
  auto root = resolve_output_root(app, settings);
  if (!root) return make_err(std::move(root).error());

  // The timeout passed in is the one from generation_limits(app), not kDownloadTimeout directly.
  auto client = build_download_client(generation_limits(app).download_timeout);
  if (!client) return make_err(std::move(client).error());
  return DownloadContext{std::move(root->path), std::move(client).value(), std::move(root->pin),
                         std::move(root->file_sync)};
}

Result<GenerationContext, models::AppError> build_generation_context(platform::AppHandle& app,
                                                                     const models::SettingsFile& settings) {
  auto api = TavikApiClient::create(settings.apiBaseUrl, settings.apiKey.value_or(std::string()),
                                    settings.videoTaskCreateTimeoutSeconds, generation_limits(app).api);
  // A failure to create the client goes through refine_tavik_error_code, the same refinement
  // request_images applies to the API's own errors.
  if (!api) return make_err(refine_tavik_error_code(std::move(api).error()));

  std::optional<DownloadContext> download;
  // An optional holding a Result gives three states: none (automatic download on), a resolved
  // root, or the error that explains why the folder setting cannot be used.
  std::optional<Result<OutputRoot, models::AppError>> inline_root;
  if (settings.autoDownload) {
    auto built = build_download_context(app, settings);
    if (!built) return make_err(std::move(built).error());
    download = std::move(built).value();
  } else {
    // Deliberately unchecked: whatever resolve_output_root returns, root or error, is stored as it
    // is.
    inline_root = resolve_output_root(app, settings);
  }

  // Looked up after the output folder, so when both fail the output folder's error is the one
  // reported.
  auto input_dir = input_images_dir(app);
  if (!input_dir) return make_err(std::move(input_dir).error());

  return GenerationContext{std::move(api).value(), std::move(input_dir).value(), settings.defaultVideoModel,
                           std::move(download),    image_decode_budget(app),     std::move(inline_root)};
}

}  // namespace tavik::services
