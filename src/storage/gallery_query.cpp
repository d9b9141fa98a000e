/*
 * Builds one page of the gallery. It opens its own connection and begins a transaction, then takes
 * the three counts from the cache or from a full count, chooses the page's total by the type
 * filter, and reads the page's rows in that same transaction. Rows are mapped to GalleryRow while
 * the statement steps and the transaction is committed. Only after that are the rows converted to
 * GalleryItem, so a bad input JSON, output or mode still fails the page, but only once the read is
 * over. The cache is shared with the writers' GalleryCountTally through the file change counter,
 * which keys every remembered count.
 */
#include "storage/gallery_query.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/file_change_counter.hpp"
#include "storage/page_window.hpp"
#include "storage/query_sql.hpp"
#include "storage/sqlite_transaction.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

// The page answers its counts as u32; `column` names the count in the error
// as the full count's column would (0 all, 1 images, 2 videos).
Result<std::uint32_t, SqliteError> to_u32_count(std::int64_t value, int column) {
  // A value of -1 or 4294967296 fails with SQLITE_MISMATCH instead of being wrapped by the cast
  // below, while 4294967295 still passes.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return make_err(SqliteError{SQLITE_MISMATCH, "count " + std::to_string(value) + " at index " +
                                                     std::to_string(column) + " is out of range for u32"});
  }
  return static_cast<std::uint32_t>(value);
}

// The gallery's counts as they stand in the open transaction: from memory
// when they are known for the file as it is, else counted in full and
// remembered.
Result<GalleryCounts, SqliteError> current_counts(const SqliteConnection& connection, GalleryCountCache* cache) {
  // This stays empty without a cache or when the counter cannot be read. The gallery is then
  // counted in full and nothing is remembered.
  std::optional<std::uint32_t> change_counter;
  if (cache) {
    change_counter = read_file_change_counter(connection);
    if (change_counter) {
      // A hit answers with no query at all. A miss falls through to the full count.
      if (auto known = cache->find(*change_counter)) return *known;
    }
  }
  auto counted = count_gallery(connection);
  // Only a successful count is remembered, under the counter read just before it in the same
  // transaction.
  if (counted && change_counter) cache->remember(*change_counter, counted.value());
  return counted;
}

}  // namespace

// Columns 0 to 7 are the output, which map_output_row reads from column 0. Columns 8 to 11 go in
// order into mode, model, input JSON and creation time, and the first text that fails to read
// fails the row.
Result<GalleryRow, SqliteError> map_gallery_row(const SqliteStatement& row) {
  auto output = map_output_row(row, 0);
  if (!output) return make_err(std::move(output).error());
  GalleryRow out;
  out.output = std::move(output).value();
  std::string* const texts[] = {&out.mode, &out.model, &out.input_json, &out.job_created_at};
  for (int i = 0; i < 4; ++i) {
    auto text = row.column_text(8 + i);
    if (!text) return make_err(std::move(text).error());
    *texts[i] = std::move(text).value();
  }
  return out;
}

// The input JSON is checked first, then the output, then the mode. The first failure is returned
// as an AppError, and the later conversions are not attempted.
Result<models::GalleryItem, models::AppError> gallery_item_from_row(GalleryRow row) {
  auto input = parse_input_json(row.input_json);
  if (!input) return make_err(std::move(input).error());
  auto output = output_from_row(std::move(row.output));
  if (!output) return make_err(std::move(output).error());
  auto mode = mode_from_db_text(row.mode);
  if (!mode) return make_err(std::move(mode).error());
  return models::GalleryItem{std::move(output).value(), mode.value(), std::move(row.model), std::move(input).value(),
                             std::move(row.job_created_at)};
}

// An unknown type name fails before any transaction begins. limit and offset reach page_window
// together with the total chosen below.
Result<models::GalleryPage, models::AppError> query_gallery_page(const DatabaseFile& database, std::uint32_t limit,
                                                                 std::uint32_t offset,
                                                                 std::optional<models::GenerationOutputType> type,
                                                                 GalleryCountCache* gallery_counts) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  std::optional<std::string> filter;
  if (type) {
    auto text = output_type_to_db_text(*type);
    if (!text) return make_err(std::move(text).error());
    filter = std::move(text).value();
  }

  // The counts and the page read one state of the tables, so that the page
  // can be placed by the count (page_window.hpp).
  auto transaction = SqliteTransaction::begin(connection.value());
  if (!transaction) return make_err(map_database_error(transaction.error()));

  models::GalleryPage page;
  {
    // All three counts must fit in a u32 even when the filter uses only one of them. An
    // out-of-range count for the other type still fails the page.
    auto counts = current_counts(connection.value(), gallery_counts);
    if (!counts) return make_err(map_database_error(counts.error()));
    auto all = to_u32_count(counts.value().all, 0);
    if (!all) return make_err(map_database_error(all.error()));
    auto images = to_u32_count(counts.value().images, 1);
    if (!images) return make_err(map_database_error(images.error()));
    auto videos = to_u32_count(counts.value().videos, 2);
    if (!videos) return make_err(map_database_error(videos.error()));
    page.imageCount = images.value();
    page.videoCount = videos.value();
    // The filter can only name one of the two types, so its total is that
    // type's count.
    page.total = !type ? all.value() : *type == models::GenerationOutputType::Image ? images.value() : videos.value();
  }

  std::vector<GalleryRow> rows;
  // With no window, no statement is prepared, and the page is returned with its counts and no
  // items.
  if (const auto window = page_window(page.total, limit, offset)) {
    const std::string_view text = filter ? (window->from_end ? sql::kGalleryPageOfTypeFromEnd : sql::kGalleryPageOfType)
                                         : (window->from_end ? sql::kAllGalleryPageFromEnd : sql::kAllGalleryPage);
    auto stmt = SqliteStatement::prepare(connection.value(), text);
    if (!stmt) return make_err(map_database_error(stmt.error()));
    // Both binds run before either result is checked, and the first failure is reported.
    // Parameters 1 and 2 are take and skip, and the type text, when present, is parameter 3.
    for (auto bound : {stmt.value().bind_int64(1, static_cast<std::int64_t>(window->take)),
                       stmt.value().bind_int64(2, static_cast<std::int64_t>(window->skip))}) {
      if (!bound) return make_err(map_database_error(bound.error()));
    }
    if (filter) {
      if (auto bound = stmt.value().bind_text(3, *filter); !bound) return make_err(map_database_error(bound.error()));
    }
    for (;;) {
      auto stepped = stmt.value().step();
      if (!stepped) return make_err(map_database_error(stepped.error()));
      if (!stepped.value()) break;
      auto row = map_gallery_row(stmt.value());
      if (!row) return make_err(map_database_error(row.error()));
      rows.push_back(std::move(row).value());
    }
    // A from_end statement reads in the opposite order, so its rows are turned round to give
    // newest first again.
    if (window->from_end) std::reverse(rows.begin(), rows.end());
  }
  // The commit comes before any conversion, so JSON parsing runs outside the transaction. A
  // conversion error after the commit still fails the whole page.
  if (auto committed = transaction.value().commit(); !committed) return make_err(map_database_error(committed.error()));

  page.items.reserve(rows.size());
  for (GalleryRow& row : rows) {
    auto item = gallery_item_from_row(std::move(row));
    if (!item) return make_err(std::move(item).error());
    page.items.push_back(std::move(item).value());
  }
  return page;
}

}  // namespace tavik::storage
