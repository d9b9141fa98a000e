#pragma once

// A whole application for the video road's tests: a fresh folder, the
// program's set-up (database, managed services, start-up recovery), settings
// that point at a fake Tavik service, events recorded as jobs, and calls
// routed through the program's dispatcher as the shell routes them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/generation_job.hpp"
#include "models/settings_file.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json_value.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/event_sink.hpp"
#include "platform/shell/responder.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/run_seams.hpp"
#include "support/fake_tavik_service.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

// Keeps every "generation://job-updated" payload as a job, in order.
class JobEventRecorder : public platform::EventSink {
 public:
  Result<Unit, std::string> emit(std::string_view event, std::string_view payload_json) override;
  // Every announced state of one job.
  std::vector<models::GenerationJob> of(const std::string& job_id) const;
  std::vector<models::GenerationJob> all() const;
  // While set, emit fails with this text.
  void fail_with(std::optional<std::string> text);
  // The next emit throws std::runtime_error(what): an unexpected failure
  // in the middle of a synchronisation.
  void throw_on_next(std::string what);

 private:
  mutable std::mutex mutex_;
  std::vector<models::GenerationJob> jobs_;
  std::optional<std::string> failure_;
  std::optional<std::string> throw_next_;
};

class VideoSyncWorld {
 public:
  // A polling "second" of interval_unit; the folder may be given to start
  // again on the data of an earlier world.
  // `adjust` changes the settings written before set-up, which start-up
  // recovery reads.
  explicit VideoSyncWorld(std::chrono::milliseconds interval_unit = std::chrono::milliseconds(5),
                          std::optional<std::filesystem::path> app_dir = std::nullopt,
                          const std::function<void(models::SettingsFile&)>& adjust = {});
  // Ends the runtime first, so no task outlives the handle it uses.
  ~VideoSyncWorld();

  // Ends every task as closing the program would, leaving the data behind.
  void shut_down();

  FakeTavikService& service() { return *service_; }
  platform::AppHandle& app() { return *app_; }
  platform::Runtime& runtime() { return *runtime_; }
  JobEventRecorder& events() { return *events_; }
  services::JobService jobs();
  services::JobPollingService registry();
  // How the saves that outlast another program's lock wait here: a busy
  // timeout of kWorldBusyTimeout and a try every kWorldLockedSaveInterval,
  // both changeable before a save begins; the counts tell a test how many
  // attempts a lock refused.
  services::LockedSaveRetry& locked_saves() { return *locked_saves_; }
  const std::filesystem::path& app_dir() const { return app_dir_; }
  std::filesystem::path output_dir() const { return app_dir_.parent_path() / "out"; }
  std::filesystem::path input_dir() const { return app_dir_ / "input" / "images"; }

  // The settings as written for this world: the fake service, a key, an
  // absolute output folder, interval 2.
  models::SettingsFile settings() const;
  void write_settings(const models::SettingsFile& settings);

  platform::Answer invoke(const std::string& command, const json::Value& payload);
  // The answer as a job; throws (failing the test) for a rejection.
  models::GenerationJob invoke_job(const std::string& command, const json::Value& payload);

  std::optional<models::GenerationJob> stored(const std::string& job_id);
  void store(const models::GenerationJob& job);
  bool eventually(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(20));

 private:
  std::unique_ptr<TempDir> temp_;
  std::filesystem::path app_dir_;
  std::unique_ptr<FakeTavikService> service_;
  std::shared_ptr<JobEventRecorder> events_;
  std::unique_ptr<platform::Runtime> runtime_;
  std::unique_ptr<platform::AppHandle> app_;
  std::shared_ptr<services::LockedSaveRetry> locked_saves_;
};

// A busy timeout and a retry interval in the proportions of the real ones
// (5 s and 2 s), short enough for a table of holds.
inline constexpr std::chrono::milliseconds kWorldBusyTimeout{100};
inline constexpr std::chrono::milliseconds kWorldLockedSaveInterval{40};

// A video job of model "m" and prompt "a cat" as creation builds it, with
// the given status and remote task id.
models::GenerationJob video_job(std::optional<std::string> task_id = "t1",
                                models::GenerationStatus status = models::GenerationStatus::Running);

// {"input": input}, {"job": job} and the like.
json::Value args_with(const std::string& key, json::Value value);
json::Value job_json(const models::GenerationJob& job);
models::GenerationJob job_from_answer(const platform::Answer& answer);

}  // namespace tavik::testing
