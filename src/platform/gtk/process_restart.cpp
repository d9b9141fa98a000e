#include "platform/gtk/process_restart.hpp"

#include "platform/gtk/desktop_shell.hpp"

namespace tavik::platform::gtk {

Result<Unit, std::string> ProcessRestart::restart() {
  if (!launch_) return make_err(launch_.error());
  return update::restart_process(
      launch_.value(),
      [this] {
        if (before_exit_) before_exit_();
        exit_now(0);
      },
      own_variables_);
}

}  // namespace tavik::platform::gtk
