#include "invoke_handler.hpp"

#include <array>

#include "command_answers.hpp"
#include "command_args.hpp"
#include "commands/settings_commands.hpp"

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

constexpr std::array<CommandEntry, 2> kCommands = {{
    {"get_app_info", &get_app_info, nullptr},
    {"get_settings", &get_settings, nullptr},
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
