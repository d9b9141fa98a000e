#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tavik::testing {

// While it lives, what the process writes on its standard error stream goes
// to a file instead, which text() reads at any moment: a test can wait for a
// line that a background task writes, as a condition, and read it.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace tavik::testing
