/*
 * Declares the command for one page of gallery items, optionally of one output type; limit and
 * offset, empty or not, go on unchanged to the gallery service, which is taken by value.
 */
#pragma once

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "models/app_error.hpp"
#include "models/gallery_page.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/blocking_pool.hpp"
#include "platform/result.hpp"
#include "services/gallery_service.hpp"

namespace tavik::commands {

asio::awaitable<Result<models::GalleryPage, models::AppError>> list_gallery_items_page(
    platform::BlockingPool& pool, services::GalleryService gallery_service, std::optional<std::uint32_t> limit,
    std::optional<std::uint32_t> offset, std::optional<models::GenerationOutputType> output_type);

}  // namespace tavik::commands
