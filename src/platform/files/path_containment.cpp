#include "platform/files/path_containment.hpp"

namespace tavik::platform {

bool is_within_folder(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    // A trailing separator shows up as an empty last component.
    if (f->empty() && std::next(f) == folder.end()) return true;
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

}  // namespace tavik::platform
