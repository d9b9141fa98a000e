#pragma once

#include <filesystem>
#include <vector>

#include "storage/recorded_output_paths.hpp"

namespace tavik::services {

// Whether `file` (its folders resolved, its last part as named, not followed)
// is the very file that one of the `recorded` outputs names, under a name the
// download gives that output's own job, directly in a folder named "images"
// or "videos" (see is_output_file_name). A recorded path names the file its
// folder leads to once resolved, with its last part taken as it is, so a
// path that climbs out of a recorded folder names nothing recorded.
//
// A job's local paths come back from the page as it holds them, and a page
// can send any text: a recorded path alone proves nothing, the program's own
// naming of the file is what ties it to a result. Blocking: resolves folders
// on the disk. Whether the file itself is a regular file, not a link, is for
// the caller to check where it opens it.
bool is_recorded_output_file(const std::filesystem::path& file, const std::vector<storage::RecordedOutput>& recorded);

}  // namespace tavik::services
