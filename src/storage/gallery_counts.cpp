#include "storage/gallery_counts.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "storage/query_sql.hpp"

namespace tavik::storage {

namespace {

// One row of COUNT(*) and two SUMs: the count is never NULL, the sums are
// NULL when no row matched.
Result<GalleryCounts, SqliteError> read_counts(SqliteStatement& stmt) {
  if (auto row = stmt.step_row(); !row) return make_err(std::move(row).error());
  std::int64_t values[3] = {0, 0, 0};
  for (int column = 0; column < 3; ++column) {
    auto value = stmt.column_optional_int64(column);
    if (!value) return make_err(std::move(value).error());
    if (value.value()) {
      values[column] = *value.value();
    } else if (column == 0) {
      return make_err(SqliteError{SQLITE_MISMATCH, "invalid column type NULL at index 0, expected INTEGER"});
    }
  }
  return GalleryCounts{values[0], values[1], values[2]};
}

}  // namespace

Result<GalleryCounts, SqliteError> count_gallery(const SqliteConnection& connection) {
  auto stmt = SqliteStatement::prepare(connection, sql::kGalleryCounts);
  if (!stmt) return make_err(std::move(stmt).error());
  return read_counts(stmt.value());
}

Result<JobGalleryCounter, SqliteError> JobGalleryCounter::prepare(const SqliteConnection& connection) {
  auto stmt = SqliteStatement::prepare(connection, sql::kJobGalleryCounts);
  if (!stmt) return make_err(std::move(stmt).error());
  return JobGalleryCounter(std::move(stmt).value());
}

Result<GalleryCounts, SqliteError> JobGalleryCounter::count(std::string_view job_id) {
  stmt_.reset();
  if (auto bound = stmt_.bind_text(1, job_id); !bound) return make_err(std::move(bound).error());
  auto counts = read_counts(stmt_);
  // Done with its one row, so that it holds no cursor while the write goes on.
  stmt_.reset();
  return counts;
}

}  // namespace tavik::storage
