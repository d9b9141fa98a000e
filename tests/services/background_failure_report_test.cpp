#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/app_error.hpp"
#include "services/background_failure_report.hpp"

namespace tavik::services {
namespace {

// Both texts of the service that a report names, the remote task's id and
// the error's message, reach the line cut at a whole character and without
// a control character of theirs, so the line stays one readable line.
TEST(BackgroundFailureReport, TheServicesTextsAreCutAtAWholeCharacterAndKeptOnOneLine) {
  const std::string wide = "任";  // three bytes
  struct Row {
    std::string label;
    std::string task_id;
    std::string message;
    std::string line;
  };
  const std::string id_at_bound(kMaxReportedTaskIdBytes, 'i');
  const std::string message_at_bound(kMaxReportedMessageBytes, 'm');
  // One byte short of the bound, then a character that would cross it.
  const std::string id_crossing = std::string(kMaxReportedTaskIdBytes - 1, 'i') + wide + "tail";
  const std::string message_crossing = std::string(kMaxReportedMessageBytes - 2, 'm') + wide + "tail";
  const std::vector<Row> rows = {
      {"short texts stay whole", "t-1", "gone", "task t-1 of job j: code: gone"},
      {"texts of exactly the bound stay whole", id_at_bound, message_at_bound,
       "task " + id_at_bound + " of job j: code: " + message_at_bound},
      {"a character that would cross the bound goes whole", id_crossing, message_crossing,
       "task " + id_crossing.substr(0, kMaxReportedTaskIdBytes - 1) +
           " of job j: code: " + message_crossing.substr(0, kMaxReportedMessageBytes - 2)},
      {"control characters become blanks", "a\nb\x1b[0m\x7f", "line\r\nbreak\tx",
       "task a b [0m  of job j: code: line  break x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const models::AppError error = models::new_app_error_from_string("code", row.message);
    EXPECT_EQ(background_failure_line("task " + reported_task_id(row.task_id) + " of job", "j", error), row.line);
  }
}

}  // namespace
}  // namespace tavik::services
