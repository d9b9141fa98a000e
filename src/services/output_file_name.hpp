#pragma once

#include <string_view>

namespace tavik::services {

// Whether `file_name`, lying directly in a folder named `folder_name`, is a
// name the download gives an output of the job `job_id` made in `mode` (the
// mode's text): "<mode>-<YYYYMMDD>-<HHMMSS>-<short id>[-<counter>].<ext>",
// with the job's six-character short id, a counter of 2 or more when there is
// one, and an extension the download writes into that folder (png, jpg, webp
// or gif in "images"; mp4, webm or mov in "videos"). The job's id must be of
// the form the program gives its jobs (a lower-case hyphenated UUID), and
// neither name may hold a NUL or "/". Only the text is looked at; the disk
// is not touched.
bool is_output_file_name(std::string_view folder_name, std::string_view file_name, std::string_view mode,
                         std::string_view job_id);

}  // namespace tavik::services
