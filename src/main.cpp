#include <cstdio>

int main() {
  // The desktop window comes with the shell layer over GTK and WebKitGTK; until
  // then the back end and the interface run only under the tests.
  std::puts("Tavik Oculo 0.2.10: the desktop window is not built yet.");
  std::puts("The back end, its commands and the interface are exercised by `bash scripts/test.sh`.");
  return 0;
}
