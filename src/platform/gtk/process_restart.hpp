#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/shell/shell_plugins.hpp"
#include "platform/update/process_restart.hpp"

namespace tavik::platform::gtk {

// Starts this program's executable anew with the arguments it was started
// with, then ends this process at once.
class ProcessRestart : public ProcessControl {
 public:
  // The program's path and arguments are taken now: once an update has put a
  // new file in its place, /proc/self/exe no longer names it.
  // The new program does not inherit `own_variables`: variables this process
  // set for itself, which the new one decides on afresh.
  // `before_exit` runs once the new program is started, right before this
  // one ends.
  explicit ProcessRestart(std::vector<std::string> own_variables = {}, std::function<void()> before_exit = {})
      : launch_(update::current_process_launch()),
        own_variables_(std::move(own_variables)),
        before_exit_(std::move(before_exit)) {}
  Result<Unit, std::string> restart() override;

 private:
  Result<update::ProcessLaunch, std::string> launch_;
  std::vector<std::string> own_variables_;
  std::function<void()> before_exit_;
};

}  // namespace tavik::platform::gtk
