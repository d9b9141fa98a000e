#include <cstdio>

int main() {
  std::puts("Tavik Oculo: the desktop window is not built yet.");
  return 0;
}
