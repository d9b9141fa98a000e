#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "models/app_error.hpp"
#include "models/gallery_page.hpp"
#include "models/job_enumerations.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"
#include "storage/gallery_count_cache.hpp"
#include "storage/job_rows.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/sqlite_statement.hpp"

namespace tavik::storage {

// One row of the gallery page: the output's eight columns, then its job's
// mode, model, input and creation time.
struct GalleryRow {
  OutputRow output;
  std::string mode;
  std::string model;
  std::string input_json;
  std::string job_created_at;
};

Result<GalleryRow, SqliteError> map_gallery_row(const SqliteStatement& row);
Result<models::GalleryItem, models::AppError> gallery_item_from_row(GalleryRow row);

// Outputs of succeeded jobs, newest first, optionally of one type; the type
// counts always cover the whole gallery. Limit and offset are used as given.
// With `gallery_counts` the counts come from memory while they still match
// the file, and are counted in full (and remembered) only when they do not.
Result<models::GalleryPage, models::AppError> query_gallery_page(const DatabaseFile& database, std::uint32_t limit,
                                                                 std::uint32_t offset,
                                                                 std::optional<models::GenerationOutputType> type,
                                                                 GalleryCountCache* gallery_counts = nullptr);

}  // namespace tavik::storage
