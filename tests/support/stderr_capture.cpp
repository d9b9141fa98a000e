/*
 * Points descriptor 2 at a file in a private temporary folder with dup2, keeping a duplicate of
 * the old descriptor to put back on destruction.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tavik::testing {

StderrCapture::StderrCapture() : file_(dir_.path() / "stderr.txt") {
  // Flushes buffered output first, so it reaches the old target and not the file.
  std::fflush(stderr);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the file for the standard error stream");
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
}

std::string StderrCapture::text() const { return read_file(file_); }

}  // namespace tavik::testing
