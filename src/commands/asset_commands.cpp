#include "commands/asset_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "models/unexpected_failure.hpp"
#include "platform/async/runtime.hpp"
#include "platform/files/held_file.hpp"
#include "platform/files/no_replace_move.hpp"
#include "platform/files/path_containment.hpp"
#include "platform/files/whole_file.hpp"
#include "platform/text/time_text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/uuid.hpp"
#include "services/generation_context.hpp"
#include "services/input_asset_service.hpp"
#include "services/input_image_decode_size.hpp"
#include "services/output_downloads.hpp"
#include "services/recorded_output_file.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "services/stray_import_files.hpp"

namespace tavik::commands {

namespace {

namespace fs = std::filesystem;
namespace code = models::error_code;
using models::AppError;

AppError task_file_error(const platform::BlockingTaskError& error) {
  return models::new_app_error_from_string(code::kFileSystemError,
                                           "本地文件操作失败: " + models::unexpected_failure_text(error));
}

std::string utc_stamp(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return std::string(text, length);
}

// Every step of an import after the input folder is known; blocking.
Result<models::InputAsset, AppError> import_now(const fs::path& input_dir, const std::string& source_text,
                                                const platform::FileSync& sync) {
  std::error_code error;
  const fs::path source = fs::canonical(fs::path(source_text), error);
  if (error) return make_err(services::input_file_error(error));
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return make_err(services::input_file_error(errno));
  if (!S_ISREG(info.st_mode)) return make_err(models::new_app_error(code::kInvalidRequest, kNotAFileMessage));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxInputImageBytes) return make_err(models::new_app_error(code::kInvalidRequest, kInputTooLargeMessage));
  auto type = services::input_image_mime_type(source);
  if (!type) return make_err(std::move(type).error());
  auto verified = services::verify_image_content_now(source, type->extension);
  if (!verified) return make_err(std::move(verified).error());
  {
    // Checked before anything is copied, so that a refused picture leaves
    // nothing behind in the input folder; the bytes go before the copy.
    platform::WholeFileLimits limits;
    limits.max_bytes = kMaxInputImageBytes;
    auto content = platform::read_whole_file_bytes(source, limits);
    if (!content) return make_err(services::input_read_error(content.error()));
    auto decodable = services::check_input_image_decode_size(content.value());
    if (!decodable) return make_err(std::move(decodable).error());
  }

  const std::string file_name = source.filename().string();
  models::InputAsset asset;
  asset.id = platform::new_uuid_v4();
  asset.originalName = platform::is_valid_utf8(file_name) ? file_name : std::string("input-image");
  asset.mimeType = type->mime_type;
  asset.sizeBytes = size;
  const auto moment = std::chrono::system_clock::now();
  asset.createdAt = platform::format_utc_time(moment);
  const std::string stem = utc_stamp(moment) + "-" + services::short_id(asset.id, 8);

  fs::create_directories(input_dir, error);
  if (error) return make_err(services::input_file_error(error));

  // The copy is held by this import until it has its stored name, so that
  // no start-up sweep takes it away meanwhile. It keeps the source's mode
  // but is always its owner's to write: a sweep takes a copy only through a
  // descriptor open for writing, so the copy of a read-only picture that a
  // killed import left would otherwise stay for ever for any start that is
  // not root's.
  auto held = platform::HeldNewFile::create(
      input_dir, [] { return services::new_import_temp_name(); }, (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
  if (!held) return make_err(services::input_file_error(held.error()));
  platform::HeldNewFile temp = std::move(held).value();
  auto fail = [&temp](AppError error) -> Result<models::InputAsset, AppError> {
    (void)::unlink(temp.path().c_str());
    return make_err(std::move(error));
  };
  auto opened = platform::open_regular_file(source);
  if (!opened) return fail(services::input_read_error(opened.error()));
  // A source that grew past the limit since its size was read is refused as
  // a larger one is.
  auto copied = platform::copy_whole_file(opened.value(), temp.fd(), kMaxInputImageBytes);
  ::close(opened.value());
  if (!copied) {
    if (copied.error() == EFBIG) return fail(models::new_app_error(code::kInvalidRequest, kInputTooLargeMessage));
    return fail(services::input_file_error(copied.error()));
  }
  // The page is told of the copy, and may name it in a job, only once the
  // copy and its name are on the disk.
  if (auto finished = temp.finish_writing(sync); !finished) {
    return fail(services::input_file_error(finished.error()));
  }
  // An earlier import that happens to share the name keeps its file; this
  // copy takes the next free name.
  for (;;) {
    const fs::path target = services::free_output_path(input_dir, stem, type->extension);
    auto moved = platform::place_without_replacing(temp.path(), target, sync);
    if (moved) {
      asset.localPath = platform::decode_utf8_lossy(target.string());
      return asset;
    }
    if (moved.error() != EEXIST) return fail(services::input_file_error(moved.error()));
  }
}

// Outputs may be long videos; the bound only keeps a file that claims an
// absurd size (a sparse one costs nothing on the disk) from being taken
// into memory. The end of the program stops a read as well.
platform::WholeFileLimits output_read_limits(const platform::BlockingPool& pool) {
  platform::WholeFileLimits limits;
  limits.max_bytes = services::kMaxOutputReadBytes;
  limits.stop_requested = [&pool] { return pool.stopping(); };
  return limits;
}

// The bytes of the file at `file` as resolved and checked, opened without
// following a link on its way: a link put in the place of the file or of a
// folder above it since the check leads out of what was checked, and is
// answered with `refusal`.
Result<std::string, AppError> read_checked_output_file(const fs::path& file, const AppError& refusal,
                                                       const platform::WholeFileLimits& limits) {
  auto opened = platform::open_resolved_regular_file(file);
  if (!opened) {
    if (opened.error().error_number == ELOOP) return make_err(refusal);
    return make_err(services::output_file_error(opened.error().error_number));
  }
  auto content = platform::read_whole_open_file(opened.value(), limits);
  ::close(opened.value());
  if (!content) return make_err(services::output_read_error(content.error()));
  return std::move(content).value();
}

using CheckedFileSeam = std::function<void(const fs::path&)>;

// A requested output file outside the output folders in use: the path it
// names, its folders resolved and its last part as given (never followed),
// and what to answer if no stored output accounts for it.
struct OutsideOutputFolders {
  fs::path file;
  AppError refusal;
};
using OutputLookup = std::variant<std::string, OutsideOutputFolders>;

// The file a path names itself: its folder resolved, its last part kept, so
// that a link there is looked at, not the file it leads to. None for a path
// whose last part names no file of its folder ("", "." or "..").
std::optional<fs::path> output_path_as_named(const std::string& path_text) {
  const fs::path path(path_text);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code error;
  const fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
  if (error) return std::nullopt;
  return folder / name;
}

// The bytes of a file in the output folders in use, or, for a regular file
// elsewhere, where it lies. A root that cannot be resolved (a folder chosen
// but not made yet) leaves only the recorded outputs; its failure stays the
// answer for any other file.
Result<OutputLookup, AppError> read_output_now(const fs::path& output_root, const std::string& path_text,
                                               const platform::WholeFileLimits& limits, const CheckedFileSeam& seam) {
  std::error_code error;
  const fs::path root = fs::canonical(output_root, error);
  std::optional<AppError> root_failure;
  if (error) root_failure = services::output_file_error(error.value());
  // The system would resolve such a path only up to its NUL, and so another
  // file than the one named.
  if (path_text.find('\0') != std::string::npos) {
    return make_err(root_failure ? std::move(*root_failure)
                                 : models::new_app_error(code::kInvalidRequest, kOutsideOutputFoldersMessage));
  }
  const fs::path file = fs::canonical(fs::path(path_text), error);
  if (error) return make_err(root_failure ? std::move(*root_failure) : services::output_file_error(error.value()));
  if (!root_failure && services::is_in_output_folders(root, file)) {
    if (seam) seam(file);
    auto bytes = read_checked_output_file(
        file, models::new_app_error(code::kInvalidRequest, kOutsideOutputFoldersMessage), limits);
    if (!bytes) return make_err(std::move(bytes).error());
    return OutputLookup(std::move(bytes).value());
  }
  AppError refusal = root_failure ? std::move(*root_failure)
                                  : models::new_app_error(code::kInvalidRequest, kOutsideOutputFoldersMessage);
  // Outside the folders in use only a regular file itself can be a result:
  // a link or a folder is refused before the store is asked.
  const std::optional<fs::path> named = output_path_as_named(path_text);
  if (!named) return make_err(std::move(refusal));
  struct stat info {};
  if (::lstat(named->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return make_err(std::move(refusal));
  return OutputLookup(OutsideOutputFolders{*named, std::move(refusal)});
}

// The bytes of a file outside the output folders in use that a stored output
// accounts for (is_recorded_output_file), read from the descriptor that was
// checked to be a regular file: a link swapped into its place or into that
// of a folder above it after the check above is refused by the open, not
// followed.
Result<std::string, AppError> read_recorded_output_now(const OutsideOutputFolders& outside,
                                                       const std::vector<storage::RecordedOutput>& recorded,
                                                       const platform::WholeFileLimits& limits,
                                                       const CheckedFileSeam& seam) {
  if (!services::is_recorded_output_file(outside.file, recorded)) return make_err(outside.refusal);
  if (seam) seam(outside.file);
  auto opened = platform::open_resolved_regular_file(outside.file);
  if (!opened) {
    if (opened.error().not_regular) return make_err(outside.refusal);
    return make_err(services::output_file_error(opened.error().error_number));
  }
  auto content = platform::read_whole_open_file(opened.value(), limits);
  ::close(opened.value());
  if (!content) return make_err(services::output_read_error(content.error()));
  return std::move(content).value();
}

}  // namespace

asio::awaitable<Result<models::InputAsset, AppError>> import_input_image(platform::AppHandle& app,
                                                                         std::string source_path) {
  auto input_dir = services::input_images_dir(app);
  if (!input_dir) co_return make_err(std::move(input_dir).error());
  auto import = [dir = std::move(input_dir).value(), source = std::move(source_path),
                 sync = services::file_sync_calls(app)] { return import_now(dir, source, sync); };
  auto imported = co_await app.runtime().blocking().run(std::move(import));
  if (!imported) co_return make_err(task_file_error(imported.error()));
  co_return std::move(imported).value();
}

asio::awaitable<Result<std::string, AppError>> load_input_asset(platform::AppHandle& app, std::string local_path) {
  auto input_dir = services::input_images_dir(app);
  if (!input_dir) co_return make_err(std::move(input_dir).error());
  platform::BlockingPool& pool = app.runtime().blocking();
  auto read = [dir = std::move(input_dir).value(), path = std::move(local_path),
               limits = services::input_image_read_limits(pool), seam = services::asset_read_seam(app)] {
    return services::read_input_image_now(dir, path, limits, seam);
  };
  auto bytes = co_await pool.run(std::move(read));
  if (!bytes) co_return make_err(task_file_error(bytes.error()));
  co_return std::move(bytes).value();
}

asio::awaitable<Result<std::string, AppError>> load_output_asset(platform::AppHandle& app,
                                                                 services::GalleryService gallery,
                                                                 std::string local_path) {
  auto settings = services::load_settings(app);
  if (!settings)
    co_return make_err(models::new_app_error_from_string(code::kInvalidSettings, std::move(settings).error()));
  auto download = services::build_download_context(app, settings.value());
  if (!download) co_return make_err(std::move(download).error());
  platform::BlockingPool& pool = app.runtime().blocking();
  const CheckedFileSeam seam = services::asset_read_seam(app);
  auto read = [root = std::move(download->output_root), path = local_path, limits = output_read_limits(pool), seam] {
    return read_output_now(root, path, limits, seam);
  };
  auto looked_up = co_await pool.run(std::move(read));
  if (!looked_up) co_return make_err(task_file_error(looked_up.error()));
  if (!looked_up.value()) co_return make_err(std::move(looked_up.value()).error());
  OutputLookup lookup = std::move(looked_up.value()).value();
  if (auto* bytes = std::get_if<std::string>(&lookup)) co_return std::move(*bytes);

  // Results made before the output folder changed stay where they were
  // written; the outputs table knows them, and the name their job gave them
  // tells them from any other file a page may have recorded.
  OutsideOutputFolders outside = std::get<OutsideOutputFolders>(std::move(lookup));
  std::vector<std::string> asked = {std::move(local_path)};
  if (outside.file.string() != asked.front()) asked.push_back(outside.file.string());
  auto recorded = co_await gallery.find_recorded_outputs(pool, std::move(asked));
  if (!recorded) co_return make_err(std::move(recorded).error());
  if (recorded.value().empty()) co_return make_err(std::move(outside.refusal));
  auto read_recorded = [outside = std::move(outside), records = std::move(recorded).value(),
                        limits = output_read_limits(pool),
                        seam] { return read_recorded_output_now(outside, records, limits, seam); };
  auto bytes = co_await pool.run(std::move(read_recorded));
  if (!bytes) co_return make_err(task_file_error(bytes.error()));
  co_return std::move(bytes).value();
}

}  // namespace tavik::commands
