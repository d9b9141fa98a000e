/*
 * A recorded output matches only when the file's name is one the download gives that output's job
 * and its path, folder resolved on disk and last part kept, equals the file.
 */
#include "services/recorded_output_file.hpp"

#include <string>
#include <system_error>

#include "services/output_file_name.hpp"

namespace tavik::services {

namespace {

bool names_file(const std::filesystem::path& file, const std::filesystem::path& recorded) {
  if (!recorded.is_absolute()) return false;
  const std::filesystem::path name = recorded.filename();
  // An empty, "." or ".." last part names a folder rather than a file, so such a record matches
  // nothing.
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(recorded.parent_path(), error);
  return !error && folder / name == file;
}

}  // namespace

bool is_recorded_output_file(const std::filesystem::path& file, const std::vector<storage::RecordedOutput>& recorded) {
  const std::string folder_name = file.parent_path().filename().string();
  const std::string file_name = file.filename().string();
  for (const storage::RecordedOutput& output : recorded) {
    if (!is_output_file_name(folder_name, file_name, output.mode, output.job_id)) continue;
    if (names_file(file, std::filesystem::path(output.local_path))) return true;
  }
  return false;
}

}  // namespace tavik::services
