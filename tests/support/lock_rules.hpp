#pragma once

// Runs a test's helper program under the lock rules of a file system that
// the test machine does not have (tests/lock_rules): "nfs" or "none".
// Header-only: the library's path is known to the test executable alone.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

// The command line that runs `command` under `rules`.
inline std::vector<std::string> under_lock_rules(std::string_view rules, std::vector<std::string> command) {
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  std::string options = sanitizer_options != nullptr ? sanitizer_options : "";
  if (!options.empty()) options += ':';
  // The rules are loaded ahead of the sanitizers' runtime.
  options += "verify_asan_link_order=0";
  std::vector<std::string> line{"/usr/bin/env", std::string("LD_PRELOAD=") + TAVIK_LOCK_RULES,
                                "TAVIK_TEST_LOCKS=" + std::string(rules), "ASAN_OPTIONS=" + options};
  line.insert(line.end(), command.begin(), command.end());
  return line;
}

}  // namespace tavik::testing
