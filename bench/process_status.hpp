#pragma once

#include <fstream>
#include <string>

namespace tavik::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM, …), or -1.
inline long process_status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace tavik::bench
