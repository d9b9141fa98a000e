#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tavik::platform::update {

// How this process was started: the program file and the full argument list
// (the first being the name it was started by).
struct ProcessLaunch {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
};

// Read once at start-up. The path must be taken before an update replaces the
// file: afterwards the kernel names the running image "<path> (deleted)".
Result<ProcessLaunch, std::string> current_process_launch();

// The variable that a program started by restart_process finds set in its
// environment: the program that restarted it may still be ending, and still
// hold what it held.
inline constexpr std::string_view kRestartedVariable = "TAVIK_RESTARTED";

// True when restart_process started this process. The mark is removed from
// the environment, so programs that this one starts do not inherit it; that
// change to the environment must happen before any other thread runs.
bool take_restart_mark();

// Starts the program at launch.executable with launch.arguments and the
// current environment, without waiting for it.
Result<Unit, std::string> spawn_process(const ProcessLaunch& launch);

// Ends this process with status 0 at once: no code of the program runs at
// exit, and background threads simply stop with it.
[[noreturn]] void exit_process_now();

// "plugin:process|restart": starts the saved program anew with the original
// arguments, marked as restarted (kRestartedVariable), and then calls
// exit_process (exit_process_now in the program). The new program does not
// inherit `dropped_variables`: those this process set for itself, which the
// new one decides on afresh. Returns only when the new process could not be
// started.
Result<Unit, std::string> restart_process(const ProcessLaunch& launch,
                                          const std::function<void()>& exit_process = exit_process_now,
                                          const std::vector<std::string>& dropped_variables = {});

}  // namespace tavik::platform::update
