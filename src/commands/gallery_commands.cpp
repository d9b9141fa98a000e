/*
 * Hands a gallery page request straight to the gallery service and returns the service's own
 * awaitable unawaited, so limit, offset and type filter are judged there.
 */
#include "commands/gallery_commands.hpp"

#include <utility>

namespace tavik::commands {

asio::awaitable<Result<models::GalleryPage, models::AppError>> list_gallery_items_page(
    platform::BlockingPool& pool, services::GalleryService gallery_service, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset, std::optional<models::GenerationOutputType> output_type) {
  return gallery_service.list_gallery_items_page(pool, limit, offset, output_type);
}

}  // namespace tavik::commands
