#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavik::services {

// Whether `file`, a canonical path, is the very file that one of the
// `recorded` local paths of stored outputs names: the recorded path's folder
// with its links resolved, its last part taken as it is. A recorded file
// that was since replaced by a link is therefore not the file the link leads
// to, and a path that climbs out of a recorded folder names nothing recorded.
// Blocking: resolves folders on the disk.
bool is_recorded_output_file(const std::filesystem::path& file, const std::vector<std::string>& recorded);

}  // namespace tavik::services
