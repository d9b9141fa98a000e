/*
 * Finds, for each distinct path in a list, the jobs whose outputs record it. The recorded-outputs
 * query is prepared once on a connection opened for this call and rerun per path. Each row becomes
 * one RecordedOutput. The first failure in opening, binding, stepping or reading ends the search
 * with that error.
 */
#include "storage/recorded_output_paths.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "storage/database_file.hpp"
#include "storage/query_sql.hpp"
#include "storage/sqlite_statement.hpp"
#include "storage/store_errors.hpp"

namespace tavik::storage {

Result<std::vector<RecordedOutput>, models::AppError> find_recorded_outputs(const DatabaseFile& database,
                                                                            const std::vector<std::string>& paths) {
  auto connection = open_connection(database);
  if (!connection) return make_err(std::move(connection).error());
  auto stmt = SqliteStatement::prepare(connection.value(), sql::kRecordedOutputs);
  if (!stmt) return make_err(map_database_error(stmt.error()));
  std::vector<RecordedOutput> recorded;
  for (auto it = paths.begin(); it != paths.end(); ++it) {
    const std::string& path = *it;
    // A path equal to one earlier in the list is skipped, so for [a, b, a] the query runs for a
    // and b only and no rows repeat.
    if (std::find(paths.begin(), it, path) != it) continue;
    // Each path's loop leaves the statement finished, so it is reset before the next path is
    // bound.
    stmt.value().reset();
    if (auto bound = stmt.value().bind_text(1, path); !bound) return make_err(map_database_error(bound.error()));
    for (;;) {
      auto found = stmt.value().step();
      if (!found) return make_err(map_database_error(found.error()));
      if (!found.value()) break;
      auto job_id = stmt.value().column_text(0);
      if (!job_id) return make_err(map_database_error(job_id.error()));
      auto mode = stmt.value().column_text(1);
      if (!mode) return make_err(map_database_error(mode.error()));
      recorded.push_back(RecordedOutput{path, std::move(job_id).value(), std::move(mode).value()});
    }
  }
  return recorded;
}

}  // namespace tavik::storage
