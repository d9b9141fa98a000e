#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "models/generation_job.hpp"
#include "platform/shell/app_handle.hpp"

namespace tavik::services {

// The saves of results that exist nowhere else (save_outlasting_locks) for
// as long as each lasts. The program may end under one (closed while
// another program holds the database): its job then stays as last stored,
// without what this save was to record, and the standard error stream is
// the only place left to name it. Each save cut short is named there on a
// line of its own (cut_short_save_line). Thread-safe.
class PendingResultSaves {
 public:
  // Takes note of a save of `job` that begins; the number ends it.
  std::uint64_t begin(const models::GenerationJob& job);
  // The save landed, or ended on an answer of the store: nothing to name.
  void end(std::uint64_t save);
  // The save was cut short: its line is written on `stream` and the save
  // forgotten.
  void report_cut_short(std::uint64_t save, std::FILE* stream = stderr);
  // The program ends now: the line of every save still under way.
  void report_all_cut_short(std::FILE* stream = stderr);

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::string> lines_;
};

// "a save was cut short as the program ended: job <id>, task <task id>,
// files <path>, <path>", with "none" for a job without a remote task or
// without placed files. The task's id is cut as reported_task_id cuts it,
// and no control character of the id or the paths reaches the terminal.
std::string cut_short_save_line(const models::GenerationJob& job);

// The managed PendingResultSaves, else none.
std::shared_ptr<PendingResultSaves> pending_result_saves(platform::AppHandle& app);

}  // namespace tavik::services
