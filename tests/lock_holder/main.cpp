// tavik-folder-lock-holder FOLDER NAME
//
// Takes the lock on the file NAME in FOLDER and reports on standard output,
// as one line: "held", "busy" (another holder has it; it then ends) or
// "error <text>". Holding it, it waits until its standard input ends, or
// until it is killed, and then ends: the lock goes with the process.

#include <unistd.h>

#include <cstdio>

#include "platform/files/folder_lock.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavik-folder-lock-holder FOLDER NAME\n");
    return 2;
  }
  auto taken = tavik::platform::FolderLock::try_take(argv[1], argv[2]);
  if (!taken) {
    std::printf("error %s\n", taken.error().c_str());
    return 1;
  }
  std::printf("%s\n", taken.value() ? "held" : "busy");
  std::fflush(stdout);
  if (!taken.value()) return 0;
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
