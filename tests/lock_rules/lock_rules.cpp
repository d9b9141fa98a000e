// libtavik-lock-rules.so, put in front of a program with LD_PRELOAD: flock(2)
// as file systems that this machine does not have answer it, chosen by the
// environment variable TAVIK_TEST_LOCKS:
//
//   nfs   as an NFS client, which emulates flock with byte-range locks: an
//         exclusive lock needs a descriptor open for writing and fails with
//         EBADF on any other, so a folder (only ever open for reading)
//         cannot be locked at all
//   none  as a file system without locks: every lock fails with ENOLCK
//
// Unset or anything else: the system's own flock. A sanitizer-built program
// checks that its runtime is the first library loaded, which this one is
// not: it needs ASAN_OPTIONS=verify_asan_link_order=0 beside it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <cerrno>

#include <cstdlib>
#include <string_view>

namespace {

using FlockFunction = int (*)(int, int);

FlockFunction system_flock() {
  static const FlockFunction found = reinterpret_cast<FlockFunction>(::dlsym(RTLD_NEXT, "flock"));
  return found;
}

std::string_view lock_rules() {
  const char* rules = std::getenv("TAVIK_TEST_LOCKS");
  return rules != nullptr ? std::string_view(rules) : std::string_view();
}

}  // namespace

extern "C" int flock(int descriptor, int operation) noexcept {
  const bool locking = (operation & (LOCK_SH | LOCK_EX)) != 0;
  const std::string_view rules = lock_rules();
  if (locking && rules == "none") {
    errno = ENOLCK;
    return -1;
  }
  if ((operation & LOCK_EX) != 0 && rules == "nfs") {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) return -1;
    if ((flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  return system_flock()(descriptor, operation);
}
