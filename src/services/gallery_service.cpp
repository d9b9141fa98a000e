/*
 * Passes gallery reads to the storage layer: each method normalises its arguments and returns the
 * awaitable of the matching storage query. That query runs against the service's database file on
 * the given blocking pool. The page query also receives the shared count cache, so stored totals
 * can serve a page turn.
 */
#include "services/gallery_service.hpp"

#include <algorithm>

#include "storage/sqlite_store.hpp"

namespace tavik::services {

std::uint32_t effective_gallery_limit(std::optional<std::uint32_t> limit) {
  // The template argument makes all three operands uint32_t, so the clamp compares unsigned
  // values; a requested 75 becomes 60.
  return std::clamp<std::uint32_t>(limit.value_or(kDefaultGalleryPageLimit), 1, kMaxGalleryPageLimit);
}

asio::awaitable<Result<models::GalleryPage, models::AppError>> GalleryService::list_gallery_items_page(
    platform::BlockingPool& pool, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset,
    std::optional<models::GenerationOutputType> output_type) const {
  return storage::async_query_gallery_page(pool, database_, effective_gallery_limit(limit), offset.value_or(0),
                                           output_type, gallery_counts_);
}

asio::awaitable<Result<std::vector<storage::RecordedOutput>, models::AppError>> GalleryService::find_recorded_outputs(
    platform::BlockingPool& pool, std::vector<std::string> paths) const {
  return storage::async_find_recorded_outputs(pool, database_, std::move(paths));
}

}  // namespace tavik::services
