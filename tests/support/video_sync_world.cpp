/*
 * Builds a whole application for video sync tests: a temporary folder, a fake service, a
 * two-thread runtime and a handle whose events go to a JobEventRecorder. The constructor puts
 * timing and locked-save values into the handle's state, writes settings that point at the fake
 * service, runs the normal set-up and then waits for start-up recovery, in that order. Tests drive
 * it through invoke, read and write jobs through the job service in state, and read emitted
 * updates from the recorder.
 */
#include "support/video_sync_world.hpp"

#include <stdexcept>
#include <thread>

#include "app_setup.hpp"
#include "platform/json/json_record.hpp"
#include "platform/json/json_writer.hpp"
#include "services/job_construction.hpp"
#include "services/job_service.hpp"
#include "services/run_seams.hpp"
#include "services/settings_file_store.hpp"
#include "storage/database_file.hpp"
#include "support/job_store_fixtures.hpp"
#include "support/polling.hpp"
#include "support/startup_recovery.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {

// An injected failure comes first, then a one-shot throw, and only then the event filter, so both
// hit events of any name. Only job update events are kept, and a payload that is no job is
// reported back to the emitter as an error.
Result<Unit, std::string> JobEventRecorder::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (failure_) return make_err(*failure_);
  if (throw_next_) {
    // Moved out and cleared before throwing, so only the next call throws.
    const std::string what = std::move(*throw_next_);
    throw_next_.reset();
    throw std::runtime_error(what);
  }
  if (event != services::kJobUpdatedEvent) return Unit{};
  auto value = json::parse_text(payload_json);
  if (!value) return make_err(std::string("unreadable payload"));
  auto job = json::read_from_value<models::GenerationJob>(value.value());
  if (!job) return make_err(std::string("payload is no job"));
  jobs_.push_back(std::move(job).value());
  return Unit{};
}

// Copies, in emit order, every recorded update of one job.
std::vector<models::GenerationJob> JobEventRecorder::of(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  std::vector<models::GenerationJob> out;
  for (const auto& job : jobs_) {
    if (job.id == job_id) out.push_back(job);
  }
  return out;
}

void JobEventRecorder::throw_on_next(std::string what) {
  std::lock_guard lock(mutex_);
  throw_next_ = std::move(what);
}

std::vector<models::GenerationJob> JobEventRecorder::all() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

// nullopt clears the injected failure.
void JobEventRecorder::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

VideoSyncWorld::VideoSyncWorld(std::chrono::milliseconds interval_unit, std::optional<std::filesystem::path> app_dir,
                               const std::function<void(models::SettingsFile&)>& adjust)
    : temp_(std::make_unique<TempDir>()),
      service_(std::make_unique<FakeTavikService>()),
      events_(std::make_shared<JobEventRecorder>()),
      runtime_(std::make_unique<platform::Runtime>(2)) {
  // Passing the folder of an earlier world reuses that world's files.
  app_dir_ = app_dir ? *app_dir : temp_->path() / "data" / "app";
  app_ = std::make_unique<platform::AppHandle>(app_dir_, *runtime_, events_);
  (void)app_->state().manage(std::make_shared<services::AutoSyncTiming>(services::AutoSyncTiming{interval_unit}));
  locked_saves_ = std::make_shared<services::LockedSaveRetry>();
  locked_saves_->busy_timeout = kWorldBusyTimeout;
  locked_saves_->interval = kWorldLockedSaveInterval;
  (void)app_->state().manage(locked_saves_);
  // A world started on the folder of an earlier one finds that world's jobs
  // and its own fake service.
  std::filesystem::create_directories(app_dir_);
  // Defaults pointing at the fake service, then the caller's adjustment, written before set-up
  // runs.
  models::SettingsFile initial = settings();
  if (adjust) adjust(initial);
  write_settings(initial);
  auto ready = setup_app(*app_);
  if (!ready) throw std::runtime_error("set-up failed: " + ready.error());
  // Jobs a test stores afterwards must not be taken up by this start's
  // recovery as well.
  if (!wait_for_startup_recovery(*app_)) throw std::runtime_error("start-up recovery did not finish");
}

VideoSyncWorld::~VideoSyncWorld() { shut_down(); }

// The runtime is released before the handle, the reverse of their construction; a second call only
// resets null pointers.
void VideoSyncWorld::shut_down() {
  runtime_.reset();
  app_.reset();
}

services::JobService VideoSyncWorld::jobs() { return *app_->state().try_get<services::JobService>(); }
services::JobPollingService VideoSyncWorld::registry() { return *app_->state().try_get<services::JobPollingService>(); }

models::SettingsFile VideoSyncWorld::settings() const {
  // Polls every 2 s, with key "sk-video" and the world's output folder.
  models::SettingsFile s = models::default_settings();
  s.apiBaseUrl = service_->base_url();
  s.apiKey = "sk-video";
  s.outputDir = output_dir().string();
  s.pollingIntervalSeconds = 2;
  return s;
}

void VideoSyncWorld::write_settings(const models::SettingsFile& settings) {
  // A second handle over the same folder, with nullptr where app_ has the recorder, does the
  // write.
  platform::AppHandle writer(app_dir_, *runtime_, nullptr);
  auto written = services::write_settings_file(writer, settings);
  if (!written) throw std::runtime_error("settings not written: " + written.error());
}

platform::Answer VideoSyncWorld::invoke(const std::string& command, const json::Value& payload) {
  return invoke_command(*app_, command, payload, std::chrono::seconds(30));
}

models::GenerationJob VideoSyncWorld::invoke_job(const std::string& command, const json::Value& payload) {
  const platform::Answer answer = invoke(command, payload);
  // Any answer that is not JSON counts as a rejection, and its body goes into the message.
  if (answer.kind != platform::Answer::Kind::Json) throw std::runtime_error(command + " was rejected: " + answer.body);
  return job_from_answer(answer);
}

std::optional<models::GenerationJob> VideoSyncWorld::stored(const std::string& job_id) {
  // Blocks the calling thread on the runtime until the lookup ends; a store error throws, while an
  // empty result is returned as it is.
  auto found = runtime_->block_on(jobs().find_job_by_id(runtime_->blocking(), job_id));
  if (!found) throw std::runtime_error("store failed: " + found.error().message);
  return std::move(found).value();
}

void VideoSyncWorld::store(const models::GenerationJob& job) {
  auto saved = runtime_->block_on(jobs().save_job(runtime_->blocking(), job));
  if (!saved) throw std::runtime_error("store failed: " + saved.error().message);
}

bool VideoSyncWorld::eventually(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  return testing::eventually(done, limit);
}

// A fresh video job for model "m" and prompt "a cat", then given the status and task id the caller
// asks for.
models::GenerationJob video_job(std::optional<std::string> task_id, models::GenerationStatus status) {
  models::VideoGenerationInput input;
  input.model = "m";
  input.prompt = "a cat";
  models::GenerationJob job = services::new_video_job(input);
  job.status = status;
  job.tavikTaskId = std::move(task_id);
  return job;
}

json::Value args_with(const std::string& key, json::Value value) {
  json::Value args = json::Value::object();
  args[key] = std::move(value);
  return args;
}

// Round-trips through to_text, so the value matches the JSON the job serializes to.
json::Value job_json(const models::GenerationJob& job) { return json::parse_text(json::to_text(job)).value(); }

models::GenerationJob job_from_answer(const platform::Answer& answer) {
  auto value = json::parse_text(answer.body);
  if (!value) throw std::runtime_error("answer is no JSON: " + answer.body);
  auto job = json::read_from_value<models::GenerationJob>(value.value());
  if (!job) throw std::runtime_error("answer is no job: " + answer.body);
  return std::move(job).value();
}

}  // namespace tavik::testing
