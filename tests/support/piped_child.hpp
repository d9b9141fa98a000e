#pragma once

#include <sys/types.h>

#include <string>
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
};

}  // namespace tavik::testing
