/*
 * Builds the per-user data folder from XDG_DATA_HOME, or from HOME plus .local/share, and appends
 * the identifier.
 */
#include "platform/files/app_folders.hpp"

#include <cstdlib>

namespace tavik::platform {

Result<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  // A relative value is skipped rather than resolved, so the result never depends on the working
  // directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return make_err(std::string("the user's data folder could not be determined"));
  }
  return base / std::string(identifier);
}

}  // namespace tavik::platform
