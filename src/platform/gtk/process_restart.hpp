#pragma once

#include "platform/shell/shell_plugins.hpp"

namespace tavik::platform::gtk {

// Starts this program's executable anew with the arguments it was started
// with, then ends this process at once.
class ProcessRestart : public ProcessControl {
 public:
  explicit ProcessRestart(char** argv) : argv_(argv) {}
  Result<Unit, std::string> restart() override;

 private:
  char** argv_;
};

}  // namespace tavik::platform::gtk
