#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "services/pending_result_saves.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;

namespace {

std::string written_by(const std::function<void(std::FILE*)>& write) {
  tavik::testing::TempDir temp;
  const auto path = temp.path() / "stderr.txt";
  std::FILE* stream = std::fopen(path.c_str(), "w+");
  if (stream == nullptr) return "(no stream)";
  write(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

models::GenerationJob job_with(std::string id, std::optional<std::string> task, std::vector<const char*> files) {
  models::GenerationJob job;
  job.id = std::move(id);
  job.tavikTaskId = std::move(task);
  for (const char* file : files) {
    models::GenerationOutput output;
    if (file != nullptr) output.localPath = file;
    job.outputs.push_back(std::move(output));
  }
  return job;
}

// The program ends under the saves still under way: each is named on a line
// of its own, once; a save that landed or was refused by the store is not.
TEST(PendingResultSaves, TheEndNamesEverySaveStillUnderWayOnce) {
  services::PendingResultSaves pending;
  const auto video = pending.begin(job_with("job-v", "task_9", {}));
  const auto landed = pending.begin(job_with("job-landed", "task_1", {}));
  const auto image =
      pending.begin(job_with("job-i", std::nullopt, {"/out/images/a.png", nullptr, "/out/images/b.png"}));
  pending.end(landed);
  (void)video;
  (void)image;
  EXPECT_EQ(written_by([&](std::FILE* stream) { pending.report_all_cut_short(stream); }),
            "a save was cut short as the program ended: job job-v, task task_9, files none\n"
            "a save was cut short as the program ended: job job-i, task none, files /out/images/a.png, "
            "/out/images/b.png\n");
  EXPECT_EQ(written_by([&](std::FILE* stream) { pending.report_all_cut_short(stream); }), "");
  const auto later = pending.begin(job_with("job-later", "t", {}));
  EXPECT_EQ(written_by([&](std::FILE* stream) { pending.report_cut_short(later, stream); }),
            "a save was cut short as the program ended: job job-later, task t, files none\n");
  EXPECT_EQ(written_by([&](std::FILE* stream) { pending.report_cut_short(later, stream); }), "");
}

// The task's id comes from the service and a path from the disk: neither
// breaks the line, and a task id of megabytes is cut.
TEST(PendingResultSaves, ALineStaysOneLine) {
  const std::string line =
      services::cut_short_save_line(job_with("j", "task\nnext\x1b[2J" + std::string(10000, 'x'), {"/out/a\nb.png"}));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_NE(line.find("task task next [2J"), std::string::npos) << line;
  EXPECT_NE(line.find(", files /out/a b.png"), std::string::npos) << line;
  EXPECT_LT(line.size(), 400u);
}

}  // namespace
