#include "services/recorded_output_file.hpp"

#include <system_error>

namespace tavik::services {

namespace {

bool names_file(const std::filesystem::path& file, const std::filesystem::path& recorded) {
  if (!recorded.is_absolute()) return false;
  const std::filesystem::path name = recorded.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(recorded.parent_path(), error);
  return !error && folder / name == file;
}

}  // namespace

bool is_recorded_output_file(const std::filesystem::path& file, const std::vector<std::string>& recorded) {
  for (const std::string& path : recorded) {
    if (names_file(file, std::filesystem::path(path))) return true;
  }
  return false;
}

}  // namespace tavik::services
