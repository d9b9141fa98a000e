#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "models/app_error.hpp"
#include "models/settings_file.hpp"
#include "platform/files/file_sync.hpp"
#include "platform/files/folder_pin.hpp"
#include "platform/http/http_client.hpp"
#include "platform/image/decode_budget.hpp"
#include "platform/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/tavik_api_client.hpp"

namespace tavik::services {

// The overall limit of one output download: connecting, the answer and the
// whole body.
inline constexpr std::chrono::seconds kDownloadTimeout{600};
// Download addresses may move; a chain longer than this is refused.
inline constexpr unsigned kDownloadMaxRedirects = 10;
// Downloads receive in larger pieces than API calls (bodies run to hundreds
// of megabytes), but in pieces that stay in the processor's cache between the
// receive and the file write: of 16 KiB to 1 MiB, 64 KiB moved a 200 MB body
// fastest, 256 KiB about 6 % slower.
inline constexpr std::size_t kDownloadReceiveBufferBytes = 64u * 1024u;

// Test seams: the limits actually applied to requests, so a test can make a
// stalled transfer fail quickly (see generation_limits). Messages keep
// reporting the real limits.
struct GenerationLimits {
  TavikClientLimits api;
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
};

// What output downloads need: where the files go and the client that fetches
// them. Built per run and dropped with it.
struct DownloadContext {
  std::filesystem::path output_root;  // absolute, exactly as configured
  platform::HttpClient client;
  // The application folder's pin when the output folder is the default one
  // inside it: a download makes its folder there only while that is still
  // the program's own folder.
  platform::FolderPin output_root_pin;
  // How a written file and its new name are taken to the disk before the
  // job that names it is saved.
  platform::FileSync file_sync;
};

// Where results are written: the output root (absolute, exactly as
// configured) and, when it is the default one inside the application
// folder, that folder's pin (see DownloadContext).
struct OutputRoot {
  std::filesystem::path path;
  platform::FolderPin pin;
  platform::FileSync file_sync;
};

// What one generation or synchronisation run needs, made from the settings
// read at the start of that run; never cached, so each run sees the settings
// of its own start.
struct GenerationContext {
  TavikApiClient api_client;
  std::filesystem::path input_dir;
  std::string default_video_model;
  // Present exactly when automatic download is on.
  std::optional<DownloadContext> download;
  // Shared with every other run: the reference pictures' decodes take turns
  // in it.
  std::shared_ptr<platform::DecodeBudget> decode_budget;
  // With automatic download off, where a picture the service sent inline is
  // written all the same (it is already here: the setting governs only
  // fetching addresses), or why the output folder setting cannot be used,
  // which that picture's output then reports. With automatic download on the
  // download's root serves, and this is none.
  std::optional<Result<OutputRoot, models::AppError>> inline_root;
};

// The client first (a bad base URL, then a blank key), then, only with
// automatic download on, the output folder, then the input folder. With
// automatic download off the output folder is looked up for inline pictures
// and its failure kept in the context, never refusing the run. Requests
// and downloads keep the application's generation limits.
Result<GenerationContext, models::AppError> build_generation_context(platform::AppHandle& app,
                                                                     const models::SettingsFile& settings);

// The output root: the configured absolute folder, or "output" in the
// application's data folder when none is set. Creates nothing on disk.
Result<OutputRoot, models::AppError> resolve_output_root(platform::AppHandle& app,
                                                         const models::SettingsFile& settings);

// The client of output downloads, bounded overall by `timeout`: it follows
// redirects over HTTP and HTTPS only.
Result<platform::HttpClient, models::AppError> build_download_client(std::chrono::milliseconds timeout);

// The output root (resolve_output_root) and a download client
// (build_download_client). Creates nothing on disk.
Result<DownloadContext, models::AppError> build_download_context(platform::AppHandle& app,
                                                                 const models::SettingsFile& settings);

}  // namespace tavik::services
