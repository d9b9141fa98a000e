// tavik-folder-lock-holder FOLDER NAME
//   Takes the lock on FOLDER (and on its lock file NAME) as the program does.
// tavik-folder-lock-holder --file PATH
//   Locks only the file PATH (made when missing), as earlier builds of the
//   program locked their data folder.
// tavik-folder-lock-holder --new-file FOLDER NAME
//   Creates the file NAME in FOLDER and holds it as a writer holds a
//   temporary file it is writing.
// tavik-folder-lock-holder --remove-unheld PATH
//   Sweeps PATH as a start-up sweep does: "removed" or "kept", and ends.
//
// Reports on standard output, as one line: "held", "busy" (another holder
// has it; it then ends) or "error <text>". Holding it, it waits until its
// standard input ends, or until it is killed, and then ends: the lock goes
// with the process.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/folder_lock.hpp"
#include "platform/files/held_file.hpp"
#include "platform/files/os_error.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tavik-folder-lock-holder FOLDER NAME\n"
               "       tavik-folder-lock-holder --file PATH\n"
               "       tavik-folder-lock-holder --new-file FOLDER NAME\n"
               "       tavik-folder-lock-holder --remove-unheld PATH\n");
  return 2;
}

int report_error(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  return 1;
}

// Holds whatever the caller took until standard input ends.
int hold() {
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int busy() {
  std::printf("busy\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--file" && argc == 3) {
    const int fd = ::open(argv[2], O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return report_error(tavik::platform::os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return busy();
      return report_error(tavik::platform::os_error_text(errno));
    }
    return hold();
  }
  if (mode == "--new-file" && argc == 4) {
    const std::string name = argv[3];
    auto file = tavik::platform::HeldNewFile::create(
        argv[2], [&name] { return name; }, 0644);
    if (!file) return report_error(tavik::platform::os_error_text(file.error()));
    return hold();
  }
  if (mode == "--remove-unheld" && argc == 3) {
    std::printf("%s\n", tavik::platform::remove_unheld_file(argv[2]) ? "removed" : "kept");
    return 0;
  }
  if (argc != 3 || mode.starts_with("--")) return usage();
  auto taken = tavik::platform::FolderLock::try_take(argv[1], argv[2]);
  if (!taken) return report_error(taken.error());
  if (!taken.value()) return busy();
  return hold();
}
