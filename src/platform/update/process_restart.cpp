#include "platform/update/process_restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "platform/files/os_error.hpp"

extern char** environ;

namespace tavik::platform::update {

Result<ProcessLaunch, std::string> current_process_launch() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_err("cannot find the running program: " + error.message());
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (!cmdline) return make_err(std::string("cannot read the program's arguments"));
  const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  ProcessLaunch launch{std::move(executable), {}};
  // Each argument ends with a NUL byte.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    launch.arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (launch.arguments.empty()) launch.arguments.push_back(launch.executable.string());
  return launch;
}

namespace {

Result<Unit, std::string> spawn_with_environment(const ProcessLaunch& launch, char* const* environment) {
  std::vector<char*> argv;
  argv.reserve(launch.arguments.size() + 1);
  for (const std::string& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The new program starts with no signal blocked, like one started by the
  // user; threads of this one may have blocked some.
  posix_spawnattr_t attributes;
  if (const int e = posix_spawnattr_init(&attributes); e != 0) {
    return make_err("cannot start " + launch.executable.string() + ": " + os_error_text(e));
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error_number = posix_spawn(&pid, launch.executable.c_str(), nullptr, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  if (error_number != 0) {
    return make_err("cannot start " + launch.executable.string() + ": " + os_error_text(error_number));
  }
  return Unit{};
}

// This process's environment without `dropped` and with the restart mark
// set (once, whatever this process inherited).
std::vector<std::string> restarted_environment(const std::vector<std::string>& dropped) {
  const std::string prefix = std::string(kRestartedVariable) + "=";
  const auto is_dropped = [&](std::string_view entry) {
    return std::ranges::any_of(dropped, [&](const std::string& name) {
      return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix) && !is_dropped(*entry)) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + "1");
  return entries;
}

}  // namespace

bool take_restart_mark() {
  const std::string name(kRestartedVariable);
  const bool marked = std::getenv(name.c_str()) != nullptr;
  ::unsetenv(name.c_str());
  return marked;
}

Result<Unit, std::string> spawn_process(const ProcessLaunch& launch) { return spawn_with_environment(launch, environ); }

void exit_process_now() {
  std::fflush(nullptr);
  std::_Exit(0);
}

Result<Unit, std::string> restart_process(const ProcessLaunch& launch, const std::function<void()>& exit_process,
                                          const std::vector<std::string>& dropped_variables) {
  std::vector<std::string> environment = restarted_environment(dropped_variables);
  std::vector<char*> entries;
  entries.reserve(environment.size() + 1);
  for (std::string& entry : environment) entries.push_back(entry.data());
  entries.push_back(nullptr);
  if (auto spawned = spawn_with_environment(launch, entries.data()); !spawned) return spawned;
  exit_process();
  return Unit{};
}

}  // namespace tavik::platform::update
