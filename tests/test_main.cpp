// The C++ tests' entry. The test servers hang up on clients and clients on
// servers all the time; a write to a closed connection must fail that write,
// never end the whole run with SIGPIPE.

#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
