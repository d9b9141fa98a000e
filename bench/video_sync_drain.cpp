// 1,000 video jobs synchronising at once against the fake Tavik service.
//
//   video_sync_drain [jobs=1000] [polls=3] [interval_seconds=2]
//
// Every job's remote task answers "running" for polls - 1 status reads and
// then "completed" with a small video, which is downloaded. All loops start
// together, as start-up recovery starts them; the polling interval is the
// real one (no shortened second). Reported: the time until every job has
// ended beside the ideal ((polls - 1) x interval after the first read, and
// polls x interval), the most threads the process had, its peak resident
// memory (VmHWM, which includes the in-process fake service), how the loops
// ended, and how many of them ended on "database is locked" (a save of the
// loop refused by the lock ends it with that error).
//
// The lock only shows with the database on disk while the machine is busy:
//
//   for i in $(seq "$(nproc)"); do (while :; do :; done) & done   # one spinner per core
//   TMPDIR=/var/tmp ./video_sync_drain                            # any folder on a disk
//   kill <the spinners' PIDs>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_setup.hpp"
#include "models/job_enumerations.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_record.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/auto_sync_loop.hpp"
#include "services/job_construction.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/settings_file_store.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

using namespace tavik;
namespace support = tavik::testing;

namespace {

long status_field_kb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

class NullSink : public platform::EventSink {
 public:
  Result<Unit, std::string> emit(std::string_view, std::string_view) override { return Unit{}; }
};

struct Tally {
  std::mutex mutex;
  std::map<std::string, int> endings;
  std::atomic<int> remaining{0};
};

// Parameters by value: a coroutine must not refer to a lambda's captures.
asio::awaitable<void> follow(services::JobPollingService registry, platform::AppHandle& app,
                             models::SettingsFile settings, services::JobService jobs, models::GenerationJob job,
                             Tally& tally) {
  auto outcome = co_await services::auto_sync_loop(registry, app, settings, jobs, std::move(job));
  std::string ending;
  if (!outcome) {
    ending = "error: " + outcome.error().message;
  } else if (outcome->syncStatus == models::VideoSyncStatus::SyncError) {
    ending = "sync-error: " + outcome->syncMessage.value_or("");
  } else {
    ending = std::string(json::enum_text(outcome->status));
    if (outcome->error) ending += " with error: " + outcome->error->message;
  }
  {
    std::lock_guard lock(tally.mutex);
    ++tally.endings[ending];
  }
  tally.remaining.fetch_sub(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int jobs_count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int polls = argc > 2 ? std::atoi(argv[2]) : 3;
  const int interval = argc > 3 ? std::atoi(argv[3]) : 2;

  support::TempDir temp;
  support::FakeTavikService service;
  const std::string video = service.url("/files/default.mp4");
  std::vector<support::FakeResponse> states;
  for (int i = 1; i < polls; ++i) {
    states.push_back(support::answer(200, support::fake_video_task_state("running", 100.0 * i / polls)));
  }
  states.push_back(support::answer(200, support::fake_video_task_state("completed", 100, video)));
  for (int i = 0; i < jobs_count; ++i) service.script_video_task("task-" + std::to_string(i), states);

  auto runtime = std::make_unique<platform::Runtime>();
  platform::AppHandle app(temp.path() / "app", *runtime, std::make_shared<NullSink>());
  std::filesystem::create_directories(temp.path() / "app");
  models::SettingsFile settings = models::default_settings();
  settings.apiBaseUrl = service.base_url();
  settings.apiKey = "sk-bench";
  settings.outputDir = (temp.path() / "out").string();
  settings.pollingIntervalSeconds = static_cast<std::uint64_t>(interval);
  if (auto written = services::write_settings_file(app, settings); !written) {
    std::fprintf(stderr, "settings: %s\n", written.error().c_str());
    return 1;
  }
  if (auto ready = setup_app(app); !ready) {
    std::fprintf(stderr, "set-up: %s\n", ready.error().c_str());
    return 1;
  }
  const auto registry = *app.state().try_get<services::JobPollingService>();
  const auto jobs = *app.state().try_get<services::JobService>();

  std::vector<models::GenerationJob> prepared;
  for (int i = 0; i < jobs_count; ++i) {
    models::VideoGenerationInput input;
    input.model = "tavik-video-v2.0";
    input.prompt = "bench";
    models::GenerationJob job = services::new_video_job(input);
    job.tavikTaskId = "task-" + std::to_string(i);
    prepared.push_back(std::move(job));
  }

  std::atomic<bool> sampling{true};
  std::atomic<long> max_threads{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      const long threads = status_field_kb("Threads");
      long seen = max_threads.load();
      while (threads > seen && !max_threads.compare_exchange_weak(seen, threads)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  Tally tally;
  tally.remaining = jobs_count;
  const auto started = std::chrono::steady_clock::now();
  for (auto& job : prepared) runtime->spawn(follow(registry, app, settings, jobs, std::move(job), tally));
  while (tally.remaining.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double drain = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  sampling = false;
  sampler.join();

  std::printf("jobs %d, polls per task %d, interval %d s, runtime workers %u, blocking pool max %zu\n", jobs_count,
              polls, interval, runtime->worker_count(), runtime->blocking().max_threads());
  std::printf("drain %.2f s (ideal %d s after the first read; polls x interval = %d s)\n", drain,
              (polls - 1) * interval, polls * interval);
  std::printf("threads at most %ld\n", max_threads.load());
  std::printf("peak resident memory %.1f MB\n", status_field_kb("VmHWM") / 1024.0);
  int locked = 0;
  for (const auto& [ending, count] : tally.endings) {
    std::printf("  %5d ended %s\n", count, ending.c_str());
    if (ending.find("database is locked") != std::string::npos) locked += count;
  }
  std::printf("lock errors %d\n", locked);
  runtime.reset();
  return 0;
}
