// A write to a connection that the other side has closed must fail that
// write and leave the test process running.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/no_signal_socket_bio.hpp"

namespace {

TEST(BrokenPipe, TheTestProcessIgnoresSigpipe) {
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// Runs in a child with SIGPIPE at its default action, which ends a process
// that lets the signal be raised.
[[noreturn]] void write_to_a_closed_peer() {
  std::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::_Exit(2);
  ::close(ends[1]);
  BIO* bio = tavik::testing::new_no_signal_socket_bio(ends[0]);
  if (bio == nullptr) std::_Exit(3);
  const int written = BIO_write(bio, "x", 1);
  BIO_free(bio);
  // The socket is still ours after the BIO is gone.
  const bool still_open = ::close(ends[0]) == 0;
  std::_Exit(written < 0 && still_open ? 0 : 4);
}

TEST(BrokenPipe, TheUpdateServersSocketFailsAWriteToAClosedPeerWithoutASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(write_to_a_closed_peer(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
