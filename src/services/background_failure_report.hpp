#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "models/app_error.hpp"

namespace tavik::services {

// The most bytes of an error's message that a report carries: the message
// may come from the service, and a line on the standard error stream is
// read by a person.
inline constexpr std::size_t kMaxReportedMessageBytes = 2048;
// The most bytes of a remote task's id that a report carries. The service
// names the id, and may name it with megabytes; real ids are a few dozen
// characters, which this keeps whole for a person to query by hand.
inline constexpr std::size_t kMaxReportedTaskIdBytes = 256;

// The line that says a task running in the background, which answers to
// nobody, ended on `error`: "<what> <job id>: <code>: <message>", the
// message cut at a whole character to kMaxReportedMessageBytes.
std::string background_failure_line(std::string_view what, std::string_view job_id, const models::AppError& error);

// A remote task's id as a report's `what` may name it: cut at a whole
// character to kMaxReportedTaskIdBytes. Its control characters become blanks
// with the rest of the line.
std::string reported_task_id(std::string_view task_id);

// Writes that line, and a line break, on `stream` (the standard error stream
// unless a test says otherwise), so that a failure nobody awaits is still
// seen by whoever started the program from a terminal.
void report_background_failure(std::string_view what, std::string_view job_id, const models::AppError& error,
                               std::FILE* stream = stderr);

}  // namespace tavik::services
