// The program's entry: takes the application data folder (one program per
// folder), builds the application context on a thread with a large stack,
// registers the managed state and hands everything to the desktop window,
// whose loop then runs until the window is closed.

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_config.hpp"
#include "app_setup.hpp"
#include "data_folder_lock.hpp"
#include "invoke_handler.hpp"
#include "models/service_defaults.hpp"
#include "platform/async/runtime.hpp"
#include "platform/files/app_folders.hpp"
#include "platform/gtk/desktop_shell.hpp"
#include "platform/gtk/instance_activation.hpp"
#include "platform/shell/asset_store.hpp"
#include "platform/update/package_leftovers.hpp"
#include "platform/update/process_restart.hpp"
#include "platform/update/updater.hpp"
#include "platform/update/updater_config.hpp"
#include "platform/update/updater_plugin.hpp"
#include "services/output_file_scope.hpp"
#include "services/pending_result_saves.hpp"

namespace {

using tavik::ApplicationContext;
namespace gtk = tavik::platform::gtk;

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

struct ContextJob {
  const tavik::platform::AssetStore* assets = nullptr;
  std::optional<ApplicationContext> context;
};

// The context holds large tables that are built in place, so it is made on a
// thread whose stack is known to be large enough, and the main thread waits.
ApplicationContext build_context_on_large_stack(const tavik::platform::AssetStore& assets) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextJob job{&assets, std::nullopt};
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "generated-ctx");
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context = tavik::build_application_context(*job->assets);
        } catch (const std::exception&) {
          job->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    gtk::exit_now(101, std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_join(thread, nullptr);
  if (!job.context) gtk::exit_now(101, "the generated application context failed during creation");
  return std::move(*job.context);
}

// The state that commands find from the first call on: the registry of video
// synchronisations and the network monitor.
void manage_startup_state(tavik::platform::AppHandle& app) { tavik::manage_services(app); }

// The process ends at once, under whatever runs: a save of a result that
// waits out another program's hold on the database is named on the standard
// error stream, the only place left that can.
void name_saves_cut_short(tavik::platform::AppHandle& app) {
  if (auto pending = tavik::services::pending_result_saves(app)) pending->report_all_cut_short();
}

// The updater's commands, checking and installing over this very executable.
void add_updater_plugin(tavik::platform::PluginCommands& plugins, tavik::platform::AppHandle& app) {
  namespace update = tavik::platform::update;
  auto launch = update::current_process_launch();
  if (!launch) return;  // without its own path the program cannot update itself; the check then fails
  // A download cut off by a kill leaves its package file behind, and no later
  // update would ever remove it.
  update::remove_package_leftovers(launch.value().executable);
  auto config = update::compiled_updater_config(std::string(tavik::models::kProductVersion), launch.value().executable);
  update::add_updater(plugins, std::make_shared<update::Updater>(std::move(config), app.runtime().blocking()));
}

#ifdef TAVIK_TEST_MODE
std::optional<gtk::TestModeOptions> read_test_flags(int argc, char** argv) {
  gtk::TestModeOptions options;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto take = [&](std::optional<std::string>& out) {
      if (value == nullptr) gtk::exit_now(2, std::string(flag) + " needs a value");
      out = value;
      ++i;
      any = true;
    };
    if (flag == "--test-script") {
      take(options.script_file);
    } else if (flag == "--test-dialog-answer") {
      take(options.dialog_answer);
    } else if (flag == "--test-snapshot") {
      take(options.snapshot_file);
    } else if (flag == "--test-confirm") {
      std::optional<std::string> answer;
      take(answer);
      options.confirm_answer = *answer == "yes";
    } else if (flag == "--test-script-every-load") {
      options.script_every_load = true;
      any = true;
    } else if (flag == "--test-close-after-script") {
      options.close_after_script = true;
      any = true;
    } else if (flag == "--test-mode") {
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return options;
}
#endif

// Takes the application data folder before anything of this start reads or
// writes in it. A folder that another program holds ends this start at once
// with status 0: that program's window is brought forward where the desktop
// allows it, and otherwise a line on the standard error stream says why. A
// folder that is there but cannot be locked ends it as every failed start
// ends, with status 101: without the lock a second program could sweep away
// this one's files in flight.
tavik::DataFolderClaim claim_folder_or_end() {
  namespace update = tavik::platform::update;
  // The program that restarted this one is ending and lets go of the folder
  // as it ends.
  const auto wait = update::take_restart_mark() ? tavik::kRestartFolderWait : std::chrono::milliseconds{0};
  const auto folder = tavik::platform::resolve_app_data_dir(tavik::models::kAppIdentifier);
  tavik::DataFolderClaim claim = tavik::claim_data_folder(folder, wait);
  if (claim.taken_by_another) {
    const bool shown = gtk::activate_running_instance(tavik::models::kAppIdentifier, folder.value());
    gtk::exit_now(0, shown ? std::string() : std::string(tavik::kAlreadyRunningText));
  }
  if (!claim.lock && !claim.folder_fault) {
    gtk::exit_now(101, "the application folder cannot be locked: " + claim.unlocked_reason);
  }
  return claim;
}

}  // namespace

int main(int argc, char** argv) {
  // First, while no other thread runs (the restart mark changes the
  // environment). The claim lives in this frame, which the shell never
  // returns to, so the folder stays locked until the process ends.
  const tavik::DataFolderClaim folder_claim = claim_folder_or_end();

  ApplicationContext context = build_context_on_large_stack(tavik::platform::embedded_assets());

  gtk::ShellHooks hooks;
  hooks.manage_state = &manage_startup_state;
  hooks.setup = &tavik::setup_app;
  // A folder that cannot even be made is reported where set-up would meet
  // it, once the window exists; nothing runs in it unlocked meanwhile.
  if (folder_claim.folder_fault) {
    hooks.setup =
        [fault = *folder_claim.folder_fault](tavik::platform::AppHandle&) -> tavik::Result<tavik::Unit, std::string> {
      return tavik::make_err(fault);
    };
  }
  hooks.handler = &tavik::invoke_handler;
  hooks.open_path_scope = &tavik::services::check_output_file;
  hooks.add_plugins = &add_updater_plugin;
  hooks.before_exit = &name_saves_cut_short;
  hooks.app_data_pin = folder_claim.pin;

  std::optional<gtk::TestModeOptions> test_mode;
#ifdef TAVIK_TEST_MODE
  test_mode = read_test_flags(argc, argv);
#endif
  gtk::run_desktop_shell(tavik::shell_description(context), std::move(hooks), argc, argv, std::move(test_mode));
}
