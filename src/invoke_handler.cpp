#include "invoke_handler.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_answers.hpp"
#include "command_args.hpp"
#include "commands/gallery_commands.hpp"
#include "commands/job_commands.hpp"
#include "commands/network_commands.hpp"
#include "commands/settings_commands.hpp"
#include "services/gallery_service.hpp"
#include "services/job_service.hpp"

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
    call.responder.reject_text("state not managed for field `" + std::string(field) + "` on command `" +
                               call.command + "`");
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

// The task commands below read their arguments in the order the command
// declares them and stop at the first that fails; only then does the
// command's own code run.

asio::awaitable<void> batch_delete_jobs(AppHandle& app, Invocation call) {
  auto service = managed_or_reject<services::JobService>(app, call, "jobService");
  if (!service) co_return;
  auto job_ids = arg_or_reject(call, required_arg<std::vector<std::string>>(call, "jobIds"));
  if (!job_ids) co_return;
  auto op = commands::batch_delete_jobs(app.runtime().blocking(), *service, std::move(*job_ids));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> delete_job(AppHandle& app, Invocation call) {
  auto service = managed_or_reject<services::JobService>(app, call, "jobService");
  if (!service) co_return;
  auto job_id = arg_or_reject(call, required_arg<std::string>(call, "jobId"));
  if (!job_id) co_return;
  auto op = commands::delete_job(app.runtime().blocking(), *service, std::move(*job_id));
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> get_job_stats(AppHandle& app, Invocation call) {
  auto service = managed_or_reject<services::JobService>(app, call, "jobService");
  if (!service) co_return;
  auto op = commands::get_job_stats(app.runtime().blocking(), *service);
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> list_gallery_items_page(AppHandle& app, Invocation call) {
  auto service = managed_or_reject<services::GalleryService>(app, call, "galleryService");
  if (!service) co_return;
  auto limit = arg_or_reject(call, optional_arg<std::uint32_t>(call, "limit"));
  if (!limit) co_return;
  auto offset = arg_or_reject(call, optional_arg<std::uint32_t>(call, "offset"));
  if (!offset) co_return;
  auto output_type = arg_or_reject(call, optional_arg<models::GenerationOutputType>(call, "outputType"));
  if (!output_type) co_return;
  auto op = commands::list_gallery_items_page(app.runtime().blocking(), *service, *limit, *offset, *output_type);
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> list_jobs_page(AppHandle& app, Invocation call) {
  auto service = managed_or_reject<services::JobService>(app, call, "jobService");
  if (!service) co_return;
  auto limit = arg_or_reject(call, optional_arg<std::uint32_t>(call, "limit"));
  if (!limit) co_return;
  auto offset = arg_or_reject(call, optional_arg<std::uint32_t>(call, "offset"));
  if (!offset) co_return;
  auto status = arg_or_reject(call, optional_arg<models::GenerationStatus>(call, "status"));
  if (!status) co_return;
  auto op = commands::list_jobs_page(app.runtime().blocking(), *service, *limit, *offset, *status);
  auto outcome = co_await std::move(op);
  answer_record(call.responder, outcome);
}

asio::awaitable<void> test_tavik_connection(AppHandle& app, Invocation call) {
  auto input = arg_or_reject(call, required_arg<models::TestConnectionInput>(call, "input"));
  if (!input) co_return;
  auto op = commands::test_tavik_connection(app, std::move(*input));
  auto result = co_await std::move(op);
  call.responder.resolve_json(json::to_text(result));
}

// Kept in alphabetical order.
constexpr std::array<CommandEntry, 8> kCommands = {{
    {"batch_delete_jobs", nullptr, &batch_delete_jobs},
    {"delete_job", nullptr, &delete_job},
    {"get_app_info", &get_app_info, nullptr},
    {"get_job_stats", nullptr, &get_job_stats},
    {"get_settings", &get_settings, nullptr},
    {"list_gallery_items_page", nullptr, &list_gallery_items_page},
    {"list_jobs_page", nullptr, &list_jobs_page},
    {"test_tavik_connection", nullptr, &test_tavik_connection},
}};

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

asio::awaitable<void> run_detached(const CommandEntry* entry, AppHandle& app, Invocation call) {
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

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : kCommands) names.push_back(entry.name);
  return names;
}

}  // namespace tavik
