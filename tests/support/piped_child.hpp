#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

// A program started with a pipe to its standard input and one from its
// standard output; standard error stays the test's. Killed when the object
// goes, should it still run.
class PipedChild {
 public:
  // arguments[0] is the program's path. Throws when it cannot be started.
  explicit PipedChild(const std::vector<std::string>& arguments);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // How long read_line and wait wait at most: a child that hangs fails the
  // test instead of holding it (and the whole test binary) for ever.
  static constexpr std::chrono::seconds kPatience{30};
  // What read_line answers when no line came within kPatience.
  static constexpr std::string_view kNoLineInTime = "<no line within the time limit>";
  // What wait answers when the child had not ended within kPatience; it is
  // then killed.
  static constexpr int kNotEndedInTime = -2;

  // The next line of its output without the newline; what is left at the
  // end of its output, when it ends first.
  std::string read_line();
  // Ends its input.
  void close_input();
  // Waits for it to end: its exit status, or -1 when a signal ended it.
  int wait();
  // Ends it with SIGKILL, which no code of it sees, and waits for that.
  void kill();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace tavik::testing
