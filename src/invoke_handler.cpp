#include "invoke_handler.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "command_answers.hpp"
#include "command_args.hpp"
#include "commands/asset_commands.hpp"
#include "commands/gallery_commands.hpp"
#include "commands/generation_commands.hpp"
#include "commands/job_commands.hpp"
#include "commands/network_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/video_task_commands.hpp"
#include "services/gallery_service.hpp"
#include "services/job_polling_service.hpp"
#include "services/job_service.hpp"
#include "services/network_monitor_service.hpp"

namespace tavik {

namespace {

using platform::AppHandle;
using platform::Invocation;

struct CommandEntry {
  std::string_view name;
  // Exactly one of the two is set.
  void (*run_inline)(AppHandle&, Invocation&);
  asio::awaitable<void> (*run_task)(AppHandle&, Invocation);
};

void get_app_info(AppHandle&, Invocation& call) {
  call.responder.resolve_json(json::to_text(commands::get_app_info()));
}

void get_settings(AppHandle& app, Invocation& call) { answer_record(call.responder, commands::get_settings(app)); }

// A managed service is handed over by the shell, not read from the payload;
// one that set-up never registered rejects the call the way a missing
// argument would.
template <class T>
std::shared_ptr<T> managed_or_reject(AppHandle& app, Invocation& call, std::string_view field) {
  auto state = app.state().try_get<T>();
  if (!state) {
    call.responder.reject_text("state not managed for field `" + std::string(field) + "` on command `" + call.command +
                               "`");
  }
  return state;
}

// An argument that was read, or none after the call was rejected with the
// reader's message.
template <class T>
std::optional<T> arg_or_reject(Invocation& call, Result<T, std::string> read) {
  if (!read) {
    call.responder.reject_text(read.error());
    return std::nullopt;
  }
  return std::move(read).value();
}

// How a task command reads one of its arguments: its type, its key, and
// whether it may be missing (missing and null then both give none).
template <class T>
struct Required {
  using Value = T;
  std::string_view key;
  Result<T, std::string> read(const Invocation& call) const { return required_arg<T>(call, key); }
};

template <class T>
struct Optional {
  using Value = std::optional<T>;
  std::string_view key;
  Result<std::optional<T>, std::string> read(const Invocation& call) const { return optional_arg<T>(call, key); }
};

std::optional<std::tuple<>> args_or_reject(Invocation&) { return std::tuple<>(); }

// The arguments in the order the command declares them, or none after the
// call was rejected with the message of the first that failed; the later
// ones are then not read.
template <class First, class... Rest>
std::optional<std::tuple<typename First::Value, typename Rest::Value...>> args_or_reject(Invocation& call,
                                                                                         const First& first,
                                                                                         const Rest&... rest) {
  auto value = arg_or_reject(call, first.read(call));
  if (!value) return std::nullopt;
  auto others = args_or_reject(call, rest...);
  if (!others) return std::nullopt;
  return std::tuple_cat(std::make_tuple(std::move(*value)), std::move(*others));
}

// Starts the command with the pool, the service and the arguments. Kept out
// of the coroutine below so that no lambda is created inside it.
template <class Start, class Service, class Args>
auto start_command(Start start, AppHandle& app, Service& service, Args& args) {
  return std::apply([&](auto&... values) { return start(app.runtime().blocking(), service, std::move(values)...); },
                    args);
}

// The shape of every command that works on a managed service: take the
// service, then read the arguments (only then does the command's own code
// run), await the command and answer with its record.
template <class Service, class Start, class... Readers>
asio::awaitable<void> run_with_service(AppHandle& app, Invocation call, std::string_view field, Start start,
                                       Readers... readers) {
  auto service = managed_or_reject<Service>(app, call, field);
  if (!service) co_return;
  auto args = args_or_reject(call, readers...);
  if (!args) co_return;
  auto op = start_command(start, app, *service, *args);
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

// The argument names under which commands take their managed state; a
// rejection for missing state names the argument. The network monitor goes by
// two: save_settings takes it as "networkMonitor", the network commands as
// "monitor".
constexpr std::string_view kJobService = "jobService";
constexpr std::string_view kGalleryService = "galleryService";
constexpr std::string_view kPollingService = "pollingService";
constexpr std::string_view kSaveSettingsMonitorArgument = "networkMonitor";
constexpr std::string_view kMonitorArgument = "monitor";

void save_settings(AppHandle& app, Invocation& call) {
  auto polling = managed_or_reject<services::JobPollingService>(app, call, kPollingService);
  if (!polling) return;
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kSaveSettingsMonitorArgument);
  if (!monitor) return;
  auto input = arg_or_reject(call, required_arg<models::SaveSettingsInput>(call, "input"));
  if (!input) return;
  answer_record(call.responder, commands::save_settings(app, *polling, *monitor, *input));
}

// The network commands take no arguments besides the monitor, and answer
// null when they have nothing to report.
void answer_null(Invocation& call, const Result<Unit, std::string>& outcome) {
  if (outcome) {
    call.responder.resolve_json("null");
  } else {
    call.responder.reject_text(outcome.error());
  }
}

asio::awaitable<void> get_network_health(AppHandle& app, Invocation call) {
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kMonitorArgument);
  if (!monitor) co_return;
  call.responder.resolve_json(json::to_text(commands::get_network_health(*monitor)));
}

asio::awaitable<void> probe_network_now(AppHandle& app, Invocation call) {
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kMonitorArgument);
  if (!monitor) co_return;
  auto op = commands::probe_network_now(*monitor);
  models::NetworkHealth health = co_await std::move(op);
  call.responder.resolve_json(json::to_text(health));
}

asio::awaitable<void> restart_network_monitor(AppHandle& app, Invocation call) {
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kMonitorArgument);
  if (!monitor) co_return;
  answer_null(call, commands::restart_network_monitor(app, *monitor));
}

asio::awaitable<void> start_network_monitor(AppHandle& app, Invocation call) {
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kMonitorArgument);
  if (!monitor) co_return;
  answer_null(call, commands::start_network_monitor(app, *monitor));
}

asio::awaitable<void> stop_network_monitor(AppHandle& app, Invocation call) {
  auto monitor = managed_or_reject<services::NetworkMonitorService>(app, call, kMonitorArgument);
  if (!monitor) co_return;
  commands::stop_network_monitor(*monitor);
  call.responder.resolve_json("null");
}

// The shape of the video-task commands: the application handle, the polling
// registry and the job service from the shell, then one argument.
template <class Arg, class Command>
asio::awaitable<void> run_video_command(AppHandle& app, Invocation call, std::string_view key, Command command) {
  auto registry = managed_or_reject<services::JobPollingService>(app, call, kPollingService);
  if (!registry) co_return;
  auto jobs = managed_or_reject<services::JobService>(app, call, kJobService);
  if (!jobs) co_return;
  auto arg = arg_or_reject(call, required_arg<Arg>(call, key));
  if (!arg) co_return;
  auto op = command(app, *registry, *jobs, std::move(*arg));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> create_video_task(AppHandle& app, Invocation call) {
  return run_video_command<models::VideoGenerationInput>(app, std::move(call), "input", &commands::create_video_task);
}

asio::awaitable<void> poll_video_task(AppHandle& app, Invocation call) {
  return run_video_command<models::PollVideoTaskInput>(app, std::move(call), "input", &commands::poll_video_task);
}

asio::awaitable<void> pause_video_task_sync(AppHandle& app, Invocation call) {
  return run_video_command<models::GenerationJob>(app, std::move(call), "job", &commands::pause_video_task_sync);
}

asio::awaitable<void> resume_video_task_sync(AppHandle& app, Invocation call) {
  return run_video_command<models::GenerationJob>(app, std::move(call), "job", &commands::resume_video_task_sync);
}

asio::awaitable<void> get_video_task_status(AppHandle& app, Invocation call) {
  auto jobs = managed_or_reject<services::JobService>(app, call, kJobService);
  if (!jobs) co_return;
  auto input = arg_or_reject(call, required_arg<models::VideoTaskStatusInput>(call, "input"));
  if (!input) co_return;
  auto op = commands::get_video_task_status(app, *jobs, std::move(*input));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

void stop_video_task_polling(AppHandle& app, Invocation& call) {
  auto registry = managed_or_reject<services::JobPollingService>(app, call, kPollingService);
  if (!registry) return;
  auto job_id = arg_or_reject(call, required_arg<std::string>(call, "jobId"));
  if (!job_id) return;
  answer_record(call.responder, commands::stop_video_task_polling(*registry, *job_id));
}

asio::awaitable<void> batch_delete_jobs(AppHandle& app, Invocation call) {
  return run_with_service<services::JobService>(app, std::move(call), kJobService, &commands::batch_delete_jobs,
                                                Required<std::vector<std::string>>{"jobIds"});
}

asio::awaitable<void> delete_job(AppHandle& app, Invocation call) {
  return run_with_service<services::JobService>(app, std::move(call), kJobService, &commands::delete_job,
                                                Required<std::string>{"jobId"});
}

asio::awaitable<void> get_job_stats(AppHandle& app, Invocation call) {
  return run_with_service<services::JobService>(app, std::move(call), kJobService, &commands::get_job_stats);
}

asio::awaitable<void> list_gallery_items_page(AppHandle& app, Invocation call) {
  return run_with_service<services::GalleryService>(
      app, std::move(call), kGalleryService, &commands::list_gallery_items_page, Optional<std::uint32_t>{"limit"},
      Optional<std::uint32_t>{"offset"}, Optional<models::GenerationOutputType>{"outputType"});
}

asio::awaitable<void> list_jobs_page(AppHandle& app, Invocation call) {
  return run_with_service<services::JobService>(app, std::move(call), kJobService, &commands::list_jobs_page,
                                                Optional<std::uint32_t>{"limit"}, Optional<std::uint32_t>{"offset"},
                                                Optional<models::GenerationStatus>{"status"});
}

asio::awaitable<void> test_tavik_connection(AppHandle& app, Invocation call) {
  auto input = arg_or_reject(call, required_arg<models::TestConnectionInput>(call, "input"));
  if (!input) co_return;
  auto op = commands::test_tavik_connection(app, std::move(*input));
  auto result = co_await std::move(op);
  call.responder.resolve_json(json::to_text(result));
}

// The generation commands need the application handle besides the job
// service: they read the settings and announce jobs.
template <class Arg, class Start>
asio::awaitable<void> run_with_app_and_jobs(AppHandle& app, Invocation call, std::string_view key, Start start) {
  auto service = managed_or_reject<services::JobService>(app, call, kJobService);
  if (!service) co_return;
  auto arg = arg_or_reject(call, required_arg<Arg>(call, key));
  if (!arg) co_return;
  auto op = start(app, *service, std::move(*arg));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> generate_image(AppHandle& app, Invocation call) {
  return run_with_app_and_jobs<models::ImageGenerationInput>(app, std::move(call), "input", &commands::generate_image);
}

// The job to retry is named by `jobId` (the stored job is read) or given
// whole as `job`, the page's copy; without `jobId` the call reads as it
// always has.
asio::awaitable<void> retry_job_downloads(AppHandle& app, Invocation call) {
  const json::Value* job_id = find_argument(call.payload, "jobId");
  if (!job_id || job_id->is_null()) {
    co_await run_with_app_and_jobs<models::GenerationJob>(app, std::move(call), "job", &commands::retry_job_downloads);
    co_return;
  }
  co_await run_with_app_and_jobs<std::string>(app, std::move(call), "jobId", &commands::retry_stored_job_downloads);
}

asio::awaitable<void> import_input_image(AppHandle& app, Invocation call) {
  auto source = arg_or_reject(call, required_arg<std::string>(call, "sourcePath"));
  if (!source) co_return;
  auto op = commands::import_input_image(app, std::move(*source));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

// The two load commands answer with the file's bytes rather than JSON.
template <class Start>
asio::awaitable<void> answer_file_bytes(AppHandle& app, Invocation call, Start start) {
  auto path = arg_or_reject(call, required_arg<std::string>(call, "localPath"));
  if (!path) co_return;
  auto op = start(app, std::move(*path));
  auto outcome = co_await std::move(op);
  if (outcome) {
    call.responder.resolve_bytes(std::move(outcome).value());
  } else {
    command_rejection_from_app_error(call.responder, outcome.error());
  }
}

asio::awaitable<void> load_input_asset(AppHandle& app, Invocation call) {
  return answer_file_bytes(app, std::move(call), &commands::load_input_asset);
}

asio::awaitable<void> load_output_asset(AppHandle& app, Invocation call) {
  auto gallery = managed_or_reject<services::GalleryService>(app, call, kGalleryService);
  if (!gallery) co_return;
  auto start = [outputs = *gallery](AppHandle& shell, std::string path) {
    return commands::load_output_asset(shell, outputs, std::move(path));
  };
  co_await answer_file_bytes(app, std::move(call), std::move(start));
}

// Kept in alphabetical order.
constexpr std::array<CommandEntry, 25> kCommands = {{
    {"batch_delete_jobs", nullptr, &batch_delete_jobs},
    {"create_video_task", nullptr, &create_video_task},
    {"delete_job", nullptr, &delete_job},
    {"generate_image", nullptr, &generate_image},
    {"get_app_info", &get_app_info, nullptr},
    {"get_job_stats", nullptr, &get_job_stats},
    {"get_network_health", nullptr, &get_network_health},
    {"get_settings", &get_settings, nullptr},
    {"get_video_task_status", nullptr, &get_video_task_status},
    {"import_input_image", nullptr, &import_input_image},
    {"list_gallery_items_page", nullptr, &list_gallery_items_page},
    {"list_jobs_page", nullptr, &list_jobs_page},
    {"load_input_asset", nullptr, &load_input_asset},
    {"load_output_asset", nullptr, &load_output_asset},
    {"pause_video_task_sync", nullptr, &pause_video_task_sync},
    {"poll_video_task", nullptr, &poll_video_task},
    {"probe_network_now", nullptr, &probe_network_now},
    {"restart_network_monitor", nullptr, &restart_network_monitor},
    {"resume_video_task_sync", nullptr, &resume_video_task_sync},
    {"retry_job_downloads", nullptr, &retry_job_downloads},
    {"save_settings", &save_settings, nullptr},
    {"start_network_monitor", nullptr, &start_network_monitor},
    {"stop_network_monitor", nullptr, &stop_network_monitor},
    {"stop_video_task_polling", &stop_video_task_polling, nullptr},
    {"test_tavik_connection", nullptr, &test_tavik_connection},
}};

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The task holds its own clone of the handle: it may outlive the call that
// started it, and the handle that call was given.
asio::awaitable<void> run_detached(const CommandEntry* entry, AppHandle app, Invocation call) {
  co_await entry->run_task(app, std::move(call));
}

}  // namespace

bool invoke_handler(AppHandle& app, Invocation& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->run_inline) {
    entry->run_inline(app, call);
  } else {
    app.runtime().spawn(run_detached(entry, app, std::move(call)));
  }
  return true;
}

}  // namespace tavik
