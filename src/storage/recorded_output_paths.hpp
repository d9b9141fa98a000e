#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "models/app_error.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"

namespace tavik::storage {

// A stored output's local path, with the id and the mode text of the job
// that the output belongs to: what the download named its file after.
struct RecordedOutput {
  std::string local_path;
  std::string job_id;
  std::string mode;

  bool operator==(const RecordedOutput&) const = default;
};

// The stored outputs whose local path is one of `paths`, each compared with
// the stored text exactly: for each path in the order given (each path once),
// every job that records it, once per job. Blocking; opens its own
// connection and closes it before returning.
Result<std::vector<RecordedOutput>, models::AppError> find_recorded_outputs(const DatabaseFile& database,
                                                                            const std::vector<std::string>& paths);

}  // namespace tavik::storage
