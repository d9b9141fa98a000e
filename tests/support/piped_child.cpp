/*
 * Runs a child process with its standard input and output connected to pipes. Tests can read its
 * output line by line under a time limit, close its input and collect its exit status. ended_ and
 * status_ record that the child was reaped, so wait, kill and the destructor never reap it twice,
 * and later wait calls return the stored status.
 */
#include "support/piped_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavik::testing {

PipedChild::PipedChild(const std::vector<std::string>& arguments) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps these pipe ends out of any other program the test spawns. The dup2 copies made
  // for the child on descriptors 0 and 1 do not carry the flag, so the child keeps them.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("pipe2 failed");
  }
  std::vector<char*> argv;
  // argv points into the strings in arguments, which live until posix_spawn has returned.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (spawned != 0) {
    ::close(input_);
    ::close(output_);
    throw std::runtime_error("cannot start " + arguments.front());
  }
}

PipedChild::~PipedChild() {
  // kill also reaps the child, so it does not linger as a zombie after the object is gone.
  if (!ended_) kill();
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

std::string PipedChild::read_line() {
  // The deadline covers the whole line, not each byte, so a child that sends bytes slowly still
  // hits the limit.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string line;
  char c = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{output_, POLLIN, 0};
    // At or past the deadline, left is zero or negative. poll is then skipped, and polled 0 gives
    // the time-out answer.
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) return std::string(kNoLineInTime);
    // Reading one byte at a time takes nothing past the newline from the pipe. With no buffer kept
    // here, the next call starts exactly at the next line.
    const ssize_t got = ::read(output_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // got 0 is end of file, and a failed read ends the line too. In both cases the partial line,
    // possibly empty, is returned.
    if (got <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

void PipedChild::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int PipedChild::wait() {
  if (ended_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  for (;;) {
    // WNOHANG plus a 2 ms sleep lets the deadline be checked between tries, which a blocking
    // waitpid could not do.
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) break;
    if (reaped < 0 && errno != EINTR) {
      ended_ = true;
      return status_ = -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      // After SIGKILL a blocking waitpid is fine, since the child cannot ignore it. This reaps the
      // child so no zombie remains.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
      return status_ = kNotEndedInTime;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ended_ = true;
  // A child ended by a signal gives -1, the same value as a waitpid failure.
  return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PipedChild::kill() {
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

}  // namespace tavik::testing
