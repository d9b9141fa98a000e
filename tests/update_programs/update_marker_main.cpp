// The "new version" of the self-update end-to-end test: writes the arguments
// it was started with, one per line, to the file after "--marker".

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--marker") {
      // Written aside and renamed, so a waiting test never reads half of it.
      const std::string part = std::string(argv[i + 1]) + ".part";
      {
        std::ofstream marker(part);
        for (int j = 0; j < argc; ++j) marker << argv[j] << "\n";
        if (!marker) return 1;
      }
      return std::rename(part.c_str(), argv[i + 1]) == 0 ? 0 : 1;
    }
  }
  return 1;
}
