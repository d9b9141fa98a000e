#include "storage/recorded_output_paths.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "storage/database_file.hpp"
#include "storage/sqlite_statement.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

namespace {

// Without an index on local_path this reads the outputs table once; asked
// only for a file outside the output folder now in use, and the table holds
// one short row per result ever made.
constexpr std::string_view kRecordedPathSql = "SELECT 1 FROM generation_outputs WHERE local_path = ?1 LIMIT 1";

}  // namespace

Result<std::vector<std::string>, models::AppError> find_recorded_output_paths(const DatabaseFile& database,
                                                                              const std::vector<std::string>& paths) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), kRecordedPathSql);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  std::vector<std::string> recorded;
  for (const std::string& path : paths) {
    if (std::find(recorded.begin(), recorded.end(), path) != recorded.end()) continue;
    stmt.value().reset();
    if (auto bound = stmt.value().bind_text(1, path); !bound) return make_err(map_database_error(bound.error()));
    auto found = stmt.value().step();
    if (!found) return make_err(map_database_error(found.error()));
    if (found.value()) recorded.push_back(path);
  }
  return recorded;
}

}  // namespace tavik::storage
