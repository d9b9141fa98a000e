/*
 * Keeps a numbered line for each result save still under way, under one mutex. begin stores the
 * line and hands out its number, and end drops it without writing anything. The report calls take
 * lines out under the lock and write them only after it is released. So a line reaches the stream
 * at most once, whichever of end, report_cut_short or report_all_cut_short comes first.
 */
#include "services/pending_result_saves.hpp"

#include <utility>
#include <vector>

#include "services/background_failure_report.hpp"

namespace tavik::services {

namespace {

void write_cut_short_lines(const std::vector<std::string>& lines, std::FILE* stream) {
  for (const std::string& line : lines) {
    const std::string text = line + '\n';
    // One write a line, so that lines written at once do not interleave.
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  if (!lines.empty()) std::fflush(stream);
}

}  // namespace

std::uint64_t PendingResultSaves::begin(const models::GenerationJob& job) {
  // The line is built before the lock is taken, and it names the files placed at the moment the
  // save begins.
  std::string line = cut_short_save_line(job);
  std::lock_guard lock(mutex_);
  const std::uint64_t save = next_++;
  lines_.emplace(save, std::move(line));
  return save;
}

void PendingResultSaves::end(std::uint64_t save) {
  std::lock_guard lock(mutex_);
  lines_.erase(save);
}

void PendingResultSaves::report_cut_short(std::uint64_t save, std::FILE* stream) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    auto found = lines_.find(save);
    if (found == lines_.end()) return;
    lines.push_back(std::move(found->second));
    lines_.erase(found);
  }
  write_cut_short_lines(lines, stream);
}

void PendingResultSaves::report_all_cut_short(std::FILE* stream) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : lines_) lines.push_back(std::move(entry.second));
    lines_.clear();
  }
  write_cut_short_lines(lines, stream);
}

std::string cut_short_save_line(const models::GenerationJob& job) {
  std::string line = "a save was cut short as the program ended: job " + job.id + ", task ";
  line += job.tavikTaskId ? reported_task_id(*job.tavikTaskId) : std::string("none");
  line += ", files ";
  bool any = false;
  for (const auto& output : job.outputs) {
    if (!output.localPath) continue;
    if (any) line += ", ";
    line += *output.localPath;
    any = true;
  }
  if (!any) line += "none";
  for (char& c : line) {
    // Bytes below 0x20 and 0x7f become spaces, so an id or a path can neither break the line nor
    // send control sequences to a terminal.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

std::shared_ptr<PendingResultSaves> pending_result_saves(platform::AppHandle& app) {
  return app.state().try_get<PendingResultSaves>();
}

}  // namespace tavik::services
