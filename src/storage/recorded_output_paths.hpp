#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "models/app_error.hpp"
#include "platform/result.hpp"
#include "storage/database_file.hpp"

namespace tavik::storage {

// Those of `paths` that a stored output names as its local path, each
// compared with the stored text exactly, in the order given and each once.
// Blocking; opens its own connection and closes it before returning.
Result<std::vector<std::string>, models::AppError> find_recorded_output_paths(const DatabaseFile& database,
                                                                              const std::vector<std::string>& paths);

}  // namespace tavik::storage
