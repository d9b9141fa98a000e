#include "services/background_failure_report.hpp"

#include "platform/text/utf8.hpp"

namespace tavik::services {

std::string background_failure_line(std::string_view what, std::string_view job_id, const models::AppError& error) {
  std::string message = error.message;
  platform::cut_utf8_to(message, kMaxReportedMessageBytes);
  std::string line(what);
  line += ' ';
  line += job_id;
  line += ": ";
  line += error.code;
  line += ": ";
  line += message;
  // The id of a remote task and the message may come from the service: no
  // control character of theirs reaches the terminal, and the report stays
  // on one line.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

std::string reported_task_id(std::string_view task_id) {
  std::string id(task_id.substr(0, kMaxReportedTaskIdBytes + 1));
  platform::cut_utf8_to(id, kMaxReportedTaskIdBytes);
  return id;
}

void report_background_failure(std::string_view what, std::string_view job_id, const models::AppError& error,
                               std::FILE* stream) {
  std::string line = background_failure_line(what, job_id, error);
  line += '\n';
  // One write, so that lines of tasks ending at once do not interleave.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace tavik::services
