#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/gallery_page.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"
#include "storage/recorded_output_paths.hpp"

namespace tavik::services {

// The gallery's page size when none is asked for, and the most it serves.
inline constexpr std::uint32_t kDefaultGalleryPageLimit = 12;
inline constexpr std::uint32_t kMaxGalleryPageLimit = 60;

// The page limit actually used: the default when none is given, then at
// least 1 and at most kMaxGalleryPageLimit.
std::uint32_t effective_gallery_limit(std::optional<std::uint32_t> limit);

// How the gallery reaches the stored outputs; like JobService it holds the
// database file and runs each query, once the store's database gate lets it
// through, as one blocking-pool task. It also holds the gallery's counts, so
// that a page turn need not count every output again; they are shared with
// the JobService whose writes keep them current (by default they are its
// own, and each write by others makes the next page count afresh).
class GalleryService {
 public:
  explicit GalleryService(storage::DatabaseFile database, std::shared_ptr<storage::GalleryCountCache> gallery_counts =
                                                              std::make_shared<storage::GalleryCountCache>())
      : database_(std::move(database)), gallery_counts_(std::move(gallery_counts)) {}

  const std::filesystem::path& database_path() const { return database_.path; }

  // Outputs of succeeded jobs, newest first. limit: none gives 12, 0 gives
  // 1, above 60 gives 60; offset: none gives 0, no upper bound.
  asio::awaitable<Result<models::GalleryPage, models::AppError>> list_gallery_items_page(
      platform::BlockingPool& pool, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
      std::optional<models::GenerationOutputType> output_type) const;

  // The stored outputs that name one of `paths` as their local path,
  // compared as exact texts, each with its job's id and mode (see
  // recorded_output_file for what makes such a path the file asked for).
  asio::awaitable<Result<std::vector<storage::RecordedOutput>, models::AppError>> find_recorded_outputs(
      platform::BlockingPool& pool, std::vector<std::string> paths) const;

 private:
  storage::DatabaseFile database_;
  std::shared_ptr<storage::GalleryCountCache> gallery_counts_;
};

}  // namespace tavik::services
