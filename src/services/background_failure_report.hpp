#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "models/app_error.hpp"

namespace tavik::services {

// The most bytes of an error's message that a report carries: the message
// may come from the service, and a line on the standard error stream is
// read by a person.
inline constexpr std::size_t kMaxReportedMessageBytes = 2048;

// The line that says a task running in the background, which answers to
// nobody, ended on `error`: "<what> <job id>: <code>: <message>", the
// message cut at a whole character to kMaxReportedMessageBytes.
std::string background_failure_line(std::string_view what, std::string_view job_id, const models::AppError& error);

// Writes that line, and a line break, on `stream` (the standard error stream
// unless a test says otherwise), so that a failure nobody awaits is still
// seen by whoever started the program from a terminal.
void report_background_failure(std::string_view what, std::string_view job_id, const models::AppError& error,
                               std::FILE* stream = stderr);

}  // namespace tavik::services
