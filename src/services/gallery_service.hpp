#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/gallery_page.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"

namespace tavik::services {

// The gallery's page size when none is asked for, and the most it serves.
inline constexpr std::uint32_t kDefaultGalleryPageLimit = 12;
inline constexpr std::uint32_t kMaxGalleryPageLimit = 60;

// The page limit actually used: the default when none is given, then at
// least 1 and at most kMaxGalleryPageLimit.
std::uint32_t effective_gallery_limit(std::optional<std::uint32_t> limit);

// How the gallery reaches the stored outputs; like JobService it holds only
// the database path and runs each query, once the store's database gate lets
// it through, as one blocking-pool task.
class GalleryService {
 public:
  explicit GalleryService(std::filesystem::path database_path) : database_path_(std::move(database_path)) {}

  const std::filesystem::path& database_path() const { return database_path_; }

  // Outputs of succeeded jobs, newest first. limit: none gives 12, 0 gives
  // 1, above 60 gives 60; offset: none gives 0, no upper bound.
  asio::awaitable<Result<models::GalleryPage, models::AppError>> list_gallery_items_page(
      platform::BlockingPool& pool, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
      std::optional<models::GenerationOutputType> output_type) const;

 private:
  std::filesystem::path database_path_;
};

}  // namespace tavik::services
