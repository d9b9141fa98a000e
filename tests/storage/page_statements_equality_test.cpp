// The page statements against the ones they replaced, on a database where
// most rows share their time with others (every output of one run does):
// the same rows in the same order for every filter, limit and offset, the
// same counts, and pages that neither repeat nor skip a row.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "storage/database_file.hpp"
#include "storage/gallery_query.hpp"
#include "storage/job_queries.hpp"
#include "storage/legacy_query_sql.hpp"
#include "storage/query_sql.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
using tavik::testing::exec_sql;
using tavik::testing::SqlRow;
using tavik::testing::TempDir;

namespace {

using Bind = std::variant<std::monostate, std::int64_t, std::string>;

std::vector<SqlRow> run(sqlite3* db, const std::string& sql, const std::vector<Bind>& binds) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  for (std::size_t i = 0; i < binds.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<std::int64_t>(&binds[i]))
      sqlite3_bind_int64(stmt, index, *n);
    else if (const auto* s = std::get_if<std::string>(&binds[i]))
      sqlite3_bind_text(stmt, index, s->c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt, index);
  }
  std::vector<SqlRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    SqlRow row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  return rows;
}

// The replaced statement with the tie-break of the new ones after its ORDER
// BY term, and nothing else changed.
std::string with_tie_break(std::string_view legacy, const std::string& order_term, const std::string& tie_break) {
  std::string sql(legacy);
  const auto at = sql.find(order_term);
  if (at == std::string::npos) throw std::logic_error("no " + order_term);
  sql.insert(at + order_term.size(), ", " + tie_break);
  return sql;
}

class PageStatementsEquality : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage::init_database(storage::DatabaseFile(path)).ok());
    // Six times for 240 jobs and four for their outputs; ids that sort
    // unlike the insertion order; every status, one unknown to the program,
    // and jobs without outputs.
    const char* const statuses[] = {"succeeded", "failed",    "queued",    "succeeded", "running",
                                    "draft",     "cancelled", "succeeded", "archived"};
    std::string sql = "BEGIN;";
    for (int n = 0; n < 240; ++n) {
      const int key = (n * 7919) % 240;
      const std::string id = "job-" + std::to_string(key * 37 % 1000);
      const std::string updated = "2024-05-01T08:00:0" + std::to_string(n % 6) + "+00:00";
      sql +=
          "INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, created_at, updated_at) "
          "VALUES ('" +
          id + "', '" + (n % 4 == 0 ? "text-to-video" : "text-to-image") +
          "', 'p', 'm', "
          "'{\"prompt\":\"p" +
          std::to_string(n) + "\"}', '" + statuses[n % 9] + "', 'c', '" + updated + "');";
      for (int k = 0; k < n % 5; ++k) {
        sql += "INSERT INTO generation_outputs (id, job_id, output_type, created_at) VALUES ('" + id + "-out-" +
               std::to_string(k) + "', '" + id + "', '" + ((n + k) % 3 == 0 ? "video" : "image") +
               "', '2024-05-01T09:00:0" + std::to_string((n / 3) % 4) + "+00:00');";
      }
    }
    sql += "COMMIT;";
    exec_sql(path, sql);
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close_v2(db); }

  // Pages of the new statement against the tie-broken old one and against
  // the old one as it was: the same rows for every limit and offset, the old
  // statement's order where it gave one, and every row exactly once over all
  // pages. `order_key` is the column the old text ordered by.
  void compare_pages(const std::string& name, const std::string& legacy, const std::string& legacy_tied,
                     const std::string& fresh, const std::function<std::vector<Bind>(int, int)>& legacy_binds,
                     const std::function<std::vector<Bind>(int, int)>& fresh_binds, std::size_t order_key) {
    SCOPED_TRACE(name);
    const std::vector<SqlRow> all = run(db, legacy, legacy_binds(-1, 0));
    ASSERT_GT(all.size(), 10u);
    for (int limit : {1, 2, 3, 5, 12, 20, 60, 100}) {
      std::vector<SqlRow> joined;
      for (int offset = 0; offset <= static_cast<int>(all.size()) + 1; offset += limit) {
        SCOPED_TRACE("limit " + std::to_string(limit) + " offset " + std::to_string(offset));
        const auto page = run(db, fresh, fresh_binds(limit, offset));
        ASSERT_EQ(page, run(db, legacy_tied, legacy_binds(limit, offset)));
        const auto old_page = run(db, legacy, legacy_binds(limit, offset));
        ASSERT_EQ(page.size(), old_page.size());
        for (std::size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i][order_key], old_page[i][order_key]);
        joined.insert(joined.end(), page.begin(), page.end());
      }
      EXPECT_EQ(std::multiset<SqlRow>(joined.begin(), joined.end()), std::multiset<SqlRow>(all.begin(), all.end()));
      EXPECT_EQ(std::set<SqlRow>(joined.begin(), joined.end()).size(), joined.size());
    }
  }

  TempDir temp;
  std::filesystem::path path = temp.path() / "tavik.db";
  sqlite3* db = nullptr;
};

TEST_F(PageStatementsEquality, JobPagesAndCounts) {
  const std::string legacy(storage::legacy_sql::kJobsPage);
  const std::string tied = with_tie_break(legacy, "ORDER BY updated_at DESC", "rowid ASC");
  constexpr std::size_t kUpdatedAt = 15;
  compare_pages(
      "all jobs", legacy, tied, std::string(storage::sql::kAllJobsPage),
      [](int limit, int offset) {
        return std::vector<Bind>{std::monostate{}, std::int64_t{limit}, std::int64_t{offset}};
      },
      [](int limit, int offset) {
        return std::vector<Bind>{std::int64_t{limit}, std::int64_t{offset}};
      },
      kUpdatedAt);
  for (const char* status : {"succeeded", "failed", "queued", "running", "draft", "cancelled"}) {
    compare_pages(
        status, legacy, tied, std::string(storage::sql::kJobsWithStatusPage),
        [status](int limit, int offset) {
          return std::vector<Bind>{std::string(status), std::int64_t{limit}, std::int64_t{offset}};
        },
        [status](int limit, int offset) {
          return std::vector<Bind>{std::string(status), std::int64_t{limit}, std::int64_t{offset}};
        },
        kUpdatedAt);
    EXPECT_EQ(run(db, std::string(storage::sql::kCountJobsWithStatus), {std::string(status)}),
              run(db, std::string(storage::legacy_sql::kCountJobs), {std::string(status)}));
  }
  EXPECT_EQ(run(db, std::string(storage::sql::kCountAllJobs), {}),
            run(db, std::string(storage::legacy_sql::kCountJobs), {std::monostate{}}));

  // The statistics, through the store, against the old single statement.
  const SqlRow old_stats = run(db, std::string(storage::legacy_sql::kJobStats), {}).at(0);
  auto stats = storage::count_jobs_by_status(storage::DatabaseFile(path));
  ASSERT_TRUE(stats.ok());
  const auto& s = stats.value();
  EXPECT_EQ(old_stats, (SqlRow{std::to_string(s.total), std::to_string(s.draft), std::to_string(s.queued),
                               std::to_string(s.running), std::to_string(s.succeeded), std::to_string(s.failed),
                               std::to_string(s.cancelled)}));
  EXPECT_GT(s.total, s.draft + s.queued + s.running + s.succeeded + s.failed + s.cancelled)
      << "the unknown status counts in the total only";

  // The store's page is the statement's page.
  auto page = storage::query_jobs_page(storage::DatabaseFile(path), 7, 14, models::GenerationStatus::Succeeded);
  ASSERT_TRUE(page.ok()) << page.error().message;
  const auto rows = run(db, tied, {std::string("succeeded"), std::int64_t{7}, std::int64_t{14}});
  ASSERT_EQ(page.value().items.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(page.value().items[i].id, *rows[i][0]);
}

TEST_F(PageStatementsEquality, GalleryPagesAndCounts) {
  const std::string legacy(storage::legacy_sql::kGalleryPage);
  const std::string tied = with_tie_break(legacy, "ORDER BY o.created_at DESC", "o.rowid ASC");
  constexpr std::size_t kCreatedAt = 7;
  compare_pages(
      "all outputs", legacy, tied, std::string(storage::sql::kAllGalleryPage),
      [](int limit, int offset) {
        return std::vector<Bind>{std::int64_t{limit}, std::int64_t{offset}, std::monostate{}};
      },
      [](int limit, int offset) {
        return std::vector<Bind>{std::int64_t{limit}, std::int64_t{offset}};
      },
      kCreatedAt);
  for (const char* type : {"image", "video"}) {
    compare_pages(
        type, legacy, tied, std::string(storage::sql::kGalleryPageOfType),
        [type](int limit, int offset) {
          return std::vector<Bind>{std::int64_t{limit}, std::int64_t{offset}, std::string(type)};
        },
        [type](int limit, int offset) {
          return std::vector<Bind>{std::int64_t{limit}, std::int64_t{offset}, std::string(type)};
        },
        kCreatedAt);
  }

  // The three numbers, through the store, against the old two statements.
  const SqlRow types = run(db, std::string(storage::legacy_sql::kGalleryTypeCounts), {}).at(0);
  for (std::optional<models::GenerationOutputType> type :
       {std::optional<models::GenerationOutputType>(), std::optional(models::GenerationOutputType::Image),
        std::optional(models::GenerationOutputType::Video)}) {
    const Bind filter = !type ? Bind(std::monostate{})
                              : Bind(std::string(*type == models::GenerationOutputType::Image ? "image" : "video"));
    auto page = storage::query_gallery_page(storage::DatabaseFile(path), 5, 3, type);
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(std::to_string(page.value().total),
              *run(db, std::string(storage::legacy_sql::kGalleryCount), {filter}).at(0).at(0));
    EXPECT_EQ(std::to_string(page.value().imageCount), *types.at(0));
    EXPECT_EQ(std::to_string(page.value().videoCount), *types.at(1));
    const auto rows = run(db, tied, {std::int64_t{5}, std::int64_t{3}, filter});
    ASSERT_EQ(page.value().items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(page.value().items[i].output.id, *rows[i][0]);
  }
}

// The store's pages, which read pages near the end backwards and skip pages
// past the end, against the tie-broken old statements: the same items in the
// same order, and the same totals, for every filter, limit and offset.
TEST_F(PageStatementsEquality, StorePagesFromEitherEnd) {
  // A job of a status the program does not know fails every page that holds
  // it (a record cannot be made of it), so it has no place here.
  exec_sql(path, "DELETE FROM generation_jobs WHERE status = 'archived'");
  const std::string jobs_tied = with_tie_break(storage::legacy_sql::kJobsPage, "ORDER BY updated_at DESC", "rowid ASC");
  const std::string gallery_tied =
      with_tie_break(storage::legacy_sql::kGalleryPage, "ORDER BY o.created_at DESC", "o.rowid ASC");
  const std::optional<models::GenerationStatus> statuses[] = {std::nullopt, models::GenerationStatus::Succeeded,
                                                              models::GenerationStatus::Failed,
                                                              models::GenerationStatus::Queued};
  const char* const status_texts[] = {nullptr, "succeeded", "failed", "queued"};
  for (std::size_t s = 0; s < std::size(statuses); ++s) {
    const Bind filter = status_texts[s] ? Bind(std::string(status_texts[s])) : Bind(std::monostate{});
    const std::string total = *run(db, std::string(storage::legacy_sql::kCountJobs), {filter}).at(0).at(0);
    for (int limit : {1, 7, 20, 100}) {
      for (int offset = 0; offset <= std::stoi(total) + 1; offset += (limit == 1 ? 1 : 5)) {
        SCOPED_TRACE(std::string(status_texts[s] ? status_texts[s] : "any") + " limit " + std::to_string(limit) +
                     " offset " + std::to_string(offset));
        auto page = storage::query_jobs_page(storage::DatabaseFile(path), static_cast<std::uint32_t>(limit),
                                             static_cast<std::uint32_t>(offset), statuses[s]);
        ASSERT_TRUE(page.ok()) << page.error().message;
        EXPECT_EQ(std::to_string(page.value().total), total);
        const auto rows = run(db, jobs_tied, {filter, std::int64_t{limit}, std::int64_t{offset}});
        std::vector<std::string> expected, got;
        for (const auto& row : rows) expected.push_back(*row[0]);
        for (const auto& job : page.value().items) got.push_back(job.id);
        ASSERT_EQ(got, expected);
      }
    }
  }
  const std::optional<models::GenerationOutputType> types[] = {std::nullopt, models::GenerationOutputType::Image,
                                                               models::GenerationOutputType::Video};
  const char* const type_texts[] = {nullptr, "image", "video"};
  for (std::size_t t = 0; t < std::size(types); ++t) {
    const Bind filter = type_texts[t] ? Bind(std::string(type_texts[t])) : Bind(std::monostate{});
    const std::string total = *run(db, std::string(storage::legacy_sql::kGalleryCount), {filter}).at(0).at(0);
    for (int limit : {1, 12, 60}) {
      for (int offset = 0; offset <= std::stoi(total) + 1; offset += (limit == 1 ? 1 : 5)) {
        SCOPED_TRACE(std::string(type_texts[t] ? type_texts[t] : "any") + " limit " + std::to_string(limit) +
                     " offset " + std::to_string(offset));
        auto page = storage::query_gallery_page(storage::DatabaseFile(path), static_cast<std::uint32_t>(limit),
                                                static_cast<std::uint32_t>(offset), types[t]);
        ASSERT_TRUE(page.ok()) << page.error().message;
        EXPECT_EQ(std::to_string(page.value().total), total);
        const auto rows = run(db, gallery_tied, {std::int64_t{limit}, std::int64_t{offset}, filter});
        std::vector<std::string> expected, got;
        for (const auto& row : rows) expected.push_back(*row[0]);
        for (const auto& item : page.value().items) got.push_back(item.output.id);
        ASSERT_EQ(got, expected);
      }
    }
  }
}

// Each page statement walks an index in its own order: no sort of all rows
// and no scan of the wide job rows, whatever the data.
TEST_F(PageStatementsEquality, PagesWalkTheirIndexes) {
  auto plan = [this](std::string_view sql) {
    std::string text;
    for (const auto& row : run(db, "EXPLAIN QUERY PLAN " + std::string(sql), {})) text += *row.back() + "\n";
    return text;
  };
  for (std::string_view sql :
       {storage::sql::kAllJobsPage, storage::sql::kJobsWithStatusPage, storage::sql::kAllGalleryPage,
        storage::sql::kGalleryPageOfType, storage::sql::kAllJobsPageFromEnd, storage::sql::kJobsWithStatusPageFromEnd,
        storage::sql::kAllGalleryPageFromEnd, storage::sql::kGalleryPageOfTypeFromEnd}) {
    const std::string text = plan(sql);
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << text;
    EXPECT_NE(text.find("USING INDEX"), std::string::npos) << sql << "\n" << text;
  }
  // The counts read indexes only.
  for (std::string_view sql : {storage::sql::kGalleryCounts, storage::sql::kJobStatusCounts}) {
    SCOPED_TRACE(sql);
    for (const auto& row : run(db, "EXPLAIN QUERY PLAN " + std::string(sql), {})) {
      const std::string& step = *row.back();
      if (step.rfind("SCAN", 0) == 0 || step.rfind("SEARCH", 0) == 0) {
        EXPECT_NE(step.find("COVERING INDEX"), std::string::npos) << step;
      }
    }
  }
}

// A file outside the output folders in use is looked up by the outputs'
// path index: the rows that name it, never every output ever made.
TEST_F(PageStatementsEquality, ARecordedFileIsFoundByItsPathIndex) {
  std::string text;
  for (const auto& row : run(db, "EXPLAIN QUERY PLAN " + std::string(storage::sql::kRecordedOutputs), {})) {
    text += *row.back() + "\n";
  }
  EXPECT_NE(text.find("SEARCH o USING INDEX idx_generation_outputs_local_path (local_path=?)"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("SCAN"), std::string::npos) << text;
}

}  // namespace
